#!/usr/bin/env bash
# Installs the Debian packages the build, tests and tools need, where they are missing, and the
# browser driver of the report test (npm's puppeteer-core, at its locked version, into
# tools/tests/browser/node_modules; it drives the system Chromium and downloads no browser).
set -euo pipefail
cd "$(dirname "$0")/.."
browser_dir=tools/tests/browser
install_driver() {
  if [ ! -d "$browser_dir/node_modules/puppeteer-core" ] && command -v npm >/dev/null 2>&1; then
    echo "installing: puppeteer-core (npm, into $browser_dir)"
    (cd "$browser_dir" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent) ||
      echo "puppeteer-core could not be installed; the browser test will be skipped" >&2
  fi
}
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in cmake ninja-build g++ binutils pkg-config libgtest-dev libgmock-dev \
           libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev clang-format python3 dpkg-dev \
           libavformat-dev libavcodec-dev libavutil-dev ffmpeg chromium librsvg2-bin; do
  have "$pkg" || need+=("$pkg")
done
# Node and npm for the browser driver; a Node installed some other way (its npm included) does.
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
if [ ${#need[@]} -eq 0 ]; then
  install_driver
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
install_driver
