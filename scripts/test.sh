#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Exits non-zero when any test fails.
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

build=${VELTRANO_BUILD_DIR:-$root/build}
test_user=
if [ "$(id -u)" -eq 0 ]; then
  # Some parts refuse to work as root; their tests run as this user.
  test_user=veltrano-test
  if ! id "$test_user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$test_user"
  fi
  # The test user must reach the build tree; a checkout under a private home cannot offer that.
  if ! runuser -u "$test_user" -- test -x "$root"; then
    build=${VELTRANO_BUILD_DIR:-/var/tmp/veltrano-build}
  fi
fi

cmake -S "$root" -B "$build" -G Ninja -DVELTRANO_TEST_USER="$test_user"
# Every target uses only the layers below it, and every source is listed: checked before building.
python3 "$root/scripts/check-layering.py" --build "$build"
cmake --build "$build" --parallel "$(nproc)"
if [ -n "$test_user" ]; then
  chmod -R a+rX "$build"
fi

# A display for the window tests, a session bus with an unlocked keychain for the keychain tests.
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24" \
  dbus-run-session -- bash -c '
    set -e
    echo -n "veltrano-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ctest --test-dir "$0" --output-on-failure --parallel "$(nproc)" "${@}"
  ' "$build" "$@"
