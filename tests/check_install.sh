#!/bin/sh
# Installs the build tree into a scratch prefix and builds consumers against it: C++ through the
# CMake package and through pkg-config, C through pkg-config, the display model library through
# its own pkg-config file. The installed tool (when built) runs from the prefix without
# LD_LIBRARY_PATH, and its man page and bash completion are in place.
set -eu
build="$1"; src="$2"; work="$3"
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/build/consumer"
libdir=$(ls -d "$work"/prefix/lib*/pkgconfig | head -n 1)
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs tavrel_algo)
c++ -std=c++17 "$src/main.cpp" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/consumer-pc"
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/main.c" $flags -o "$work/consumer-c"
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/consumer-c"
# The display model's library through its own pkg-config file, its header installed with it.
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs tavrel_display)
cc -std=c11 -Wall -Wextra -Werror -pedantic "$src/display.c" $flags -o "$work/consumer-display"
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/consumer-display"

tool="$work/prefix/bin/tavrel"
if [ -x "$tool" ]; then
  # Moved after installing: the run path is relative to the tool itself.
  mv "$work/prefix" "$work/moved"
  tool="$work/moved/bin/tavrel"
  version=$(env -u LD_LIBRARY_PATH "$tool" --version)
  echo "installed tool: $version"
  echo '{"content":"hdr10","screen":{"peak":600}}' | env -u LD_LIBRARY_PATH "$tool" frame - \
    --format summary | grep -q "HDR10" || { echo "installed tool: frame failed"; exit 1; }
  for f in share/man/man1/tavrel.1 share/bash-completion/completions/tavrel \
           share/doc/tavrel-tool/examples/README.md \
           share/doc/tavrel-tool/examples/cuva-pq-1000.json; do
    [ -s "$work/moved/$f" ] || { echo "not installed: $f"; exit 1; }
  done
fi
echo "install ok"
