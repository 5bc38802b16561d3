#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: prints nothing and
# touches nothing when every package is already present.
#   tools/install-deps.sh         everything: building, tests, benchmarks, fuzzing
#   tools/install-deps.sh build   only what the release program and its package need (make
#                                 release, make deb, make install)
set -euo pipefail

build_packages=(
  # build
  cmake ninja-build g++ pkg-config
  # parser and core
  libpcre2-dev nlohmann-json3-dev libcurl4-openssl-dev libbrotli-dev brotli
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libsecret-1-dev
  # the build embeds the web UI and the icon with Node; convert sizes the window icon
  nodejs imagemagick
  # make install: registering the program for qlm:// links
  desktop-file-utils
  # make deb: dpkg-shlibdeps finds the packages of the libraries the program links
  dpkg-dev file
)

packages=(
  # build caches, fuzzing
  ccache clang
  # tests and benchmarks (xz unpacks the real game logs)
  xz-utils libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libclang-rt-14-dev
  # headless runs: display, session bus, keyring, screenshots, browser for page tests
  xvfb xauth dbus gnome-keyring x11-utils xdotool chromium
  # page tests in the program's own engine: WebKitWebDriver drives WebKitGTK's MiniBrowser
  webkit2gtk-driver
  # end-to-end tests find the pages' buttons as a screen reader does
  at-spi2-core gir1.2-atspi-2.0 python3-gi
  # and read the overlay token from the session's keyring
  gir1.2-secret-1
  # gio opens a qlm:// link as the desktop does
  libglib2.0-bin
  # the Debian package is checked as Debian checks packages
  lintian
  # the pages' first-choice typeface, so that screenshots here measure as the design intends
  fonts-inter
  # measurements
  time
  # compressed bodies that the card-art and bounded-client tests serve
  zlib1g-dev
  # two monitors for the end-to-end tests: Xorg with the dummy video driver, laid out by xrandr
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # the Wayland end-to-end lane and a reparenting window manager: headless weston with XWayland
  weston xwayland
)

case "${1:-all}" in
  build) packages=("${build_packages[@]}") ;;
  all) packages=("${build_packages[@]}" "${packages[@]}") ;;
  *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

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
