#!/bin/sh
# The display model's shared library exports its tavrel_display_* functions and nothing else.
set -eu
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
expected="tavrel_display_kernel_auto
tavrel_display_kernel_available
tavrel_display_kernel_name
tavrel_display_prepare
tavrel_display_prepare_signal
tavrel_display_render
tavrel_display_render_with
tavrel_display_tables_free
tavrel_display_tables_new
tavrel_display_version"
if [ "$syms" != "$expected" ]; then
    echo "exports differ from the public functions:"
    echo "$syms"
    exit 1
fi
echo "display exports ok"
