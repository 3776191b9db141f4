#!/usr/bin/env bash
# Installs everything the build, the tests and the pages need on Debian 12.
# Idempotent and non-interactive: run it as often as you like.
set -euo pipefail

APT_PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format git ca-certificates
  # the linker of every build tree (ld when it is missing): it links the test programs fast
  lld
  # a compiler cache: a later clean clone on this machine reuses the objects (optional)
  ccache
  # fuzz targets: clang with libFuzzer (clang-14 cannot build libstdc++ 12's std::expected)
  clang-19 libclang-rt-19-dev llvm-19
  # program libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libx11-dev libxi-dev libxtst-dev libxkbcommon-dev
  # Wayland sessions: the client library and its protocol generator, layer-shell for the
  # overlay, KWin's fake-input protocol (the program's own protocol definitions live in
  # platform/wayland/protocols)
  libwayland-dev libwayland-bin wayland-protocols libgtk-layer-shell-dev plasma-wayland-protocols
  portaudio19-dev libasound2-dev libasound2-plugins
  libboost1.81-dev libssl-dev openssl
  nlohmann-json3-dev libsqlite3-dev sqlite3 libsodium-dev uuid-dev
  libbrotli-dev brotli libcurl4-openssl-dev libsecret-1-dev libfmt-dev libpng-dev
  # speech recognised on this computer: the engine and its US English model
  libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  # the default interface language is Simplified Chinese: without a CJK font the tray and
  # the pages show boxes on a fresh desktop
  fonts-noto-cjk
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils x11-xserver-utils x11-xkb-utils xdotool xcompmgr imagemagick xterm
  dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils alsa-utils espeak-ng sox
  minisign procps psmisc
  # the recogniser's tests and benchmark: recordings with transcripts, the engine's own decoder
  pocketsphinx-testdata pocketsphinx
  # the Wayland tests: a headless sway (started as an unprivileged user with setpriv, from
  # util-linux) and its screenshots
  sway grim util-linux
  # a headless KWin 5.27 for the KWin key watch and typing (with kglobalaccel inside it);
  # 152 packages, 185 MB, about 30 s to install here
  kwin-wayland
  # install and package checks: desktop entry and metainfo validators, package tools
  desktop-file-utils appstream dpkg-dev file
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The package test resolves the package's dependencies against the archive's lists.
if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi

# The pages are built with the machine's Node.js; Debian's own nodejs is the fallback.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -q nodejs npm
fi
