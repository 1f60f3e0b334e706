#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12 as root; does
# nothing for what is there already.
set -euo pipefail

packages=(
    cmake make g++ clang libclang-rt-14-dev python3 googletest zip
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    wine wine32:i386 wine64 xvfb xdotool x11-utils imagemagick
    dovecot-pop3d dovecot-imapd mailutils-pop3d curl nsis openssl iproute2
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "== installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
