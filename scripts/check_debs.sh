#!/usr/bin/env bash
# Builds the .deb packages of a build tree and checks them: names, dependencies and contents with
# dpkg-deb; as root, also installs them with apt-get, runs the installed tool, builds a C consumer
# against the installed development files through pkg-config, and removes the packages again.
# Usage: check_debs.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
packages=(libtavrel-algo1 libtavrel-algo-dev tavrel-tool libtavrel-display1 libtavrel-display-dev)

fail() { echo "check_debs: $*" >&2; exit 1; }
deb_of() { echo "$work/$1_${version}_$(dpkg --print-architecture).deb"; }
has_file() { dpkg-deb -c "$(deb_of "$1")" | awk '{print $6}' | grep -qx "./$2" || fail "$1 lacks /$2"; }
depends() { dpkg-deb -f "$(deb_of "$1")" Depends; }

for p in "${packages[@]}"; do
  [ -f "$(deb_of "$p")" ] || fail "no package $p"
  [ "$(dpkg-deb -f "$(deb_of "$p")" Version)" = "$version" ] || fail "$p: version is not $version"
done
has_file libtavrel-algo1 "usr/lib/libtavrel_algo.so.$version"
has_file libtavrel-algo-dev usr/lib/libtavrel_algo.so
has_file libtavrel-algo-dev usr/include/tavrel/TavrelMgr.h
has_file libtavrel-algo-dev usr/include/tavrel/hdmd.h
has_file libtavrel-algo-dev usr/lib/pkgconfig/tavrel_algo.pc
has_file libtavrel-algo-dev usr/lib/cmake/TavrelAlgo/TavrelAlgoConfig.cmake
has_file tavrel-tool usr/bin/tavrel
has_file tavrel-tool usr/share/man/man1/tavrel.1
has_file tavrel-tool usr/share/bash-completion/completions/tavrel
has_file tavrel-tool usr/share/doc/tavrel-tool/examples/README.md
has_file tavrel-tool usr/share/doc/tavrel-tool/examples/cuva-pq-sequence.jsonl
has_file libtavrel-display1 usr/lib/libtavrel_display.so.1.0.0
has_file libtavrel-display-dev usr/lib/libtavrel_display.so
has_file libtavrel-display-dev usr/include/tavrel/display.h
has_file libtavrel-display-dev usr/lib/pkgconfig/tavrel_display.pc
# The display model's header belongs to its own development package only.
if dpkg-deb -c "$(deb_of libtavrel-algo-dev)" | awk '{print $6}' | grep -q 'display'; then
  fail "libtavrel-algo-dev holds files of the display model"
fi
# The runtime packages carry their library alone; headers and the tool are elsewhere.
for p in libtavrel-algo1 libtavrel-display1; do
  if dpkg-deb -c "$(deb_of "$p")" | awk '{print $6}' | grep -qE 'include|bin/|pkgconfig'; then
    fail "$p holds more than the library"
  fi
done
depends libtavrel-algo1 | grep -q 'libstdc++6' || fail "libtavrel-algo1 does not depend on libstdc++6"
for p in libtavrel-algo-dev tavrel-tool; do
  depends "$p" | grep -qF "libtavrel-algo1 (= $version)" || fail "$p does not depend on libtavrel-algo1 (= $version)"
done
for p in libtavrel-display-dev tavrel-tool; do
  depends "$p" | grep -qF "libtavrel-display1 (= $version)" ||
    fail "$p does not depend on libtavrel-display1 (= $version)"
done
depends libtavrel-display1 | grep -q 'libc6' || fail "libtavrel-display1 does not depend on libc6"
echo "packages ok: ${packages[*]} $version"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_debs: not root, so the packages are not installed and used (run as root for that)"
  exit 0
fi
# One install at a time on this machine; the packages go again whatever happens.
exec 9>/tmp/tavrel-check-debs.lock
flock 9
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
    fail "$p is already installed; remove it first (apt-get remove $p)"
  fi
done
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq -o DPkg::Lock::Timeout=300 \
    "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
  "$(deb_of libtavrel-algo1)" "$(deb_of libtavrel-algo-dev)" "$(deb_of tavrel-tool)" \
  "$(deb_of libtavrel-display1)" "$(deb_of libtavrel-display-dev)" >/dev/null
[ "$(env -u LD_LIBRARY_PATH /usr/bin/tavrel --version)" = "tavrel $version" ] || fail "installed tool: wrong version"
echo '{"content":"hdr10","screen":{"peak":600}}' | env -u LD_LIBRARY_PATH /usr/bin/tavrel frame - \
  --format summary | grep -q "HDR10" || fail "installed tool: frame failed"
man -w tavrel >/dev/null 2>&1 || [ -f /usr/share/man/man1/tavrel.1 ] || fail "no man page"
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/consumer/main.c" \
  $(pkg-config --cflags --libs tavrel_algo) -o "$work/consumer-c"
env -u LD_LIBRARY_PATH "$work/consumer-c"
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/tests/consumer/display.c" \
  $(pkg-config --cflags --libs tavrel_display) -o "$work/consumer-display"
env -u LD_LIBRARY_PATH "$work/consumer-display"
echo "installed packages used and removed"
