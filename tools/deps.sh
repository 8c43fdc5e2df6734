#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: tools/deps.sh build|run|package|test|bench
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libidn2-dev libbrotli-dev libsimdjson-dev
)
run_packages=(python3 openssl fonts-noto-color-emoji)
# CPack's Debian generator finds the programs with file and their dependencies with dpkg-shlibdeps.
package_packages=(dpkg-dev file)
test_packages=(
  googletest libgtest-dev libgmock-dev
  xvfb xauth dbus gnome-keyring libsecret-tools openssl python3 nodejs lintian desktop-file-utils
  openbox x11-utils xdotool imagemagick speech-dispatcher speech-dispatcher-espeak-ng clang-19 llvm-19 libclang-rt-19-dev
)

case "${1:-build}" in
  build) wanted=("${build_packages[@]}") ;;
  run) wanted=("${build_packages[@]}" "${run_packages[@]}" xvfb xauth) ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}" libbenchmark-dev surf chromium iproute2 libboost-url1.81-dev libssl-dev) ;;
  *) echo "usage: $0 build|run|package|test|bench" >&2; exit 64 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
  else
    echo "These Debian packages are missing and installing them needs root: ${missing[*]}" >&2
    echo "Run as root, or install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
