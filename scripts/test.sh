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
# Every target uses only the layers below it, every source is listed and formatted: checked before building.
python3 "$root/scripts/check-layering.py" --build "$build"
# No class name is defined twice in namespace veltrano: the linker would merge their vtables.
python3 "$root/scripts/check-class-names.py"
"$root/scripts/check-format.sh"
cmake --build "$build" --parallel "$(nproc)"
# The fuzz harnesses and the sanitizer builds of a test build only with clang (README, Fuzzing): one
# harness and one test program, on the shared test support, are built, not run, in a small tree of
# their own, so that code clang refuses fails here rather than in the next fuzzing run.
fuzz_build=${VELTRANO_FUZZ_BUILD_DIR:-$build-fuzz-check}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz_build" -G Ninja -DVELTRANO_FUZZ=ON \
  -DVELTRANO_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" --parallel "$(nproc)" --target fuzz_capture_request tst_child_process
if [ -n "$test_user" ]; then
  chmod -R a+rX "$build"
fi

# As root (as in CI) every test can run: the test user runs those that refuse root and the keychain
# is unlocked below. A skipped test then means a broken set-up and fails the run.
strict=0
if [ -n "$test_user" ] && [ "${VELTRANO_ALLOW_SKIPS:-0}" != 1 ]; then
  strict=1
fi

# A display for the window tests, a session bus with an unlocked keychain for the keychain tests.
# -noreset: the display outlives each test program; a reset as the last one leaves would refuse the
# next one's connection.
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -noreset" \
  dbus-run-session -- bash -c '
    set -e
    echo -n "veltrano-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    build=$0 strict=$1
    shift
    set +e
    ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" "$@" | tee "$build/ctest.log"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -eq 0 ] && [ "$strict" = 1 ] && grep -q "^The following tests did not run:" "$build/ctest.log"; then
      echo "test.sh: as root every test must run, and some were skipped (VELTRANO_ALLOW_SKIPS=1 allows it)" >&2
      exit 1
    fi
    exit "$status"
  ' "$build" "$strict" "$@"
