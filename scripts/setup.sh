#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, where they are missing.
set -euo pipefail
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev clang-format python3 dpkg-dev \
           libavformat-dev libavcodec-dev libavutil-dev ffmpeg; do
  have "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
  echo "missing packages: ${need[*]}" >&2
  echo "install them with: apt-get install -y ${need[*]}" >&2
  exit 1
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing: ${need[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
