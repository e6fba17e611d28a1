#!/bin/sh
# Every binary given is hardened: a GNU_RELRO segment with immediate binding (full RELRO), no
# text relocations, a non-executable stack, and stack protection compiled in.
set -eu
status=0
for f in "$@"; do
  fail() { echo "$f: $*"; status=1; }
  headers=$(readelf -lW "$f")
  dynamic=$(readelf -dW "$f")
  echo "$headers" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
  echo "$dynamic" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
    fail "no immediate binding (BIND_NOW)"
  if echo "$dynamic" | grep -Eq '\(TEXTREL\)|\(FLAGS\).*TEXTREL'; then fail "text relocations"; fi
  stack=$(echo "$headers" | awk '$1 == "GNU_STACK" {print $(NF-1)}')
  [ -n "$stack" ] || fail "no GNU_STACK header"
  case "$stack" in *E*) fail "executable stack ($stack)" ;; esac
  nm -D "$f" | grep -q ' __stack_chk_fail' || fail "no stack protection (__stack_chk_fail)"
done
[ "$status" -eq 0 ] && echo "hardening ok: $*"
exit "$status"
