#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: prints nothing and
# touches nothing when every package is already present.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ ccache pkg-config clang
  # parser and core
  libpcre2-dev nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev brotli
  # tests and benchmarks (xz unpacks the real game logs)
  xz-utils libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libclang-rt-14-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libsecret-1-dev
  # the build embeds the web UI and the icon with Node
  nodejs
  # headless runs: display, session bus, keyring, screenshots, browser for page tests
  xvfb xauth dbus gnome-keyring x11-utils xdotool imagemagick chromium
  # page tests in the program's own engine: WebKitWebDriver drives WebKitGTK's MiniBrowser
  webkit2gtk-driver
  # end-to-end tests find the pages' buttons as a screen reader does
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # and read the overlay token from the session's keyring
  gir1.2-secret-1
  # make install: registering the program for qlm:// links; gio opens one as the desktop does
  desktop-file-utils libglib2.0-bin
  # the pages' first-choice typeface, so that screenshots here measure as the design intends
  fonts-inter
  # measurements
  time
  # the bounded client's tests compress their gzip bomb with zlib
  zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
