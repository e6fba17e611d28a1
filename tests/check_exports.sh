#!/bin/sh
# The shared library exports the four entry points under plain names, the engine class and the
# free functions, and nothing of its internals.
set -eu
lib="$1"
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
for s in CreateHdrAlgos InitHdrAlgos ProcessHdrAlgos DestroyHdrAlgos; do
  echo "$syms" | grep -qx "$s" || { echo "missing plain export $s"; exit 1; }
done
for s in InitBs ShowBs SkipBs GetBs ConvertEndian DecodeDynMetadata DecodeToneMapping \
         DecodeSdrMetadata PrintMetadata PrintMetadataP3Spline DebugMetadata compute_time; do
  echo "$syms" | c++filt | grep -q "^$s(" || { echo "missing export $s"; exit 1; }
done
echo "$syms" | c++filt | grep -q '^tavrel::TavrelAlgo::Process(' || { echo "class not exported"; exit 1; }
# Anything else of ours must be hidden: internal helpers and the platform stand-in.
bad=$(echo "$syms" | c++filt | grep -E '^tavrel::(platform|metadata|SegmentInputCode|SaturateToInt|ToEntry|\(anonymous)' || true)
if [ -n "$bad" ]; then echo "internal symbols exported:"; echo "$bad"; exit 1; fi
echo "exports ok"
