#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Veltrano needs.
# Safe to run again: it asks apt only for what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev libssl-dev libsecret-1-dev
  libxcb1-dev libxcb-composite0-dev libxcb-res0-dev libxcb-shm0-dev libxcb-image0-dev
  libxcb-ewmh-dev libxcb-icccm4-dev libturbojpeg0-dev libjpeg62-turbo-dev libatspi2.0-dev
  libbenchmark-dev rapidjson-dev
  # checks: scripts/check-layering.py; the fuzz harnesses' clang build (scripts/test.sh builds one)
  python3 clang-14 libclang-rt-14-dev
  # run: Qt's X11 platform, fonts for the Chinese texts, the host service's Node.js
  libqt6gui6 qt6-qpa-plugins fonts-noto-cjk fonts-wqy-microhei
  # run: the symbols (the fallback icon theme and Qt's SVG icon engine)
  adwaita-icon-theme libqt6svg6
  # run: Qt's own texts (the file dialogs) in Chinese
  qt6-translations-l10n
  # tests: a display, a session bus, the keychain, a compositor
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools xcompmgr at-spi2-core
  # a look at an accessibility tree by hand, as a screen reader reads it
  python3-pyatspi
  # the URL scheme's handler (xdg-mime); scripts/run.sh without a display: a tray host, clicks, screenshots
  xdg-utils trayer xdotool imagemagick-6.q16
  procps util-linux passwd
  # tests: a real user manager for the test user runs the Codex login agent's unit
  systemd
  # benchmarks: the public tools they are measured beside
  curl openssl
)
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
