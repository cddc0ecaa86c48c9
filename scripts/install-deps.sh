#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing.
set -euo pipefail

packages=(cmake ninja-build g++ clang pkg-config qt6-base-dev libgl1-mesa-dev libarchive-dev
          libcurl4-openssl-dev libgtest-dev googletest dbus xvfb xauth)
packages+=(fonts-dejavu-core)  # a font for the window renders the tests write
packages+=(dbus-daemon)  # dbus-run-session: a private session bus for the tests
packages+=(libarchive-tools unzip)  # the tools bench/ compares the expansion with
packages+=(libssl-dev)  # the test HTTP server makes its https certificate with libcrypto
packages+=(libisal-dev)  # the fast inflater of large zip entries
packages+=(zlib1g-dev curl time)  # the download bench: its archive's checksum, and the tools it is compared with
packages+=(libclang-rt-14-dev)  # libFuzzer, for the fuzz programs the test command runs briefly
packages+=(exfat-fuse exfatprogs)  # an exFAT disk image mounted through FUSE, for the settling's process test
packages+=(e2fsprogs)  # mkfs.ext4: ext4 disk images (one with small inodes, without birth times) for the settling tests
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root, or install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
