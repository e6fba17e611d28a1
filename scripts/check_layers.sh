#!/usr/bin/env bash
# Checks that every file of the library includes only folders below its own floor:
#   5  src/*.cpp (the entry points)
#   4  engine/
#   3  lut/
#   2  curve/
#   1  metadata/
#   0  numeric/  platform/   (ground; neither includes the other)
# A file may include its own folder and the public headers (tavrel/...). A folder missing from the
# list, a relative include or an include of a folder above fails the check.
# Usage: check_layers.sh [SRC_DIR] (default: the src/ folder beside this script's folder).
set -euo pipefail
src=${1:-"$(cd "$(dirname "$0")/.." && pwd)/src"}

floor() {
    case "$1" in
        numeric | platform) echo 0 ;;
        metadata) echo 1 ;;
        curve) echo 2 ;;
        lut) echo 3 ;;
        engine) echo 4 ;;
        .) echo 5 ;;
        *) echo -1 ;;
    esac
}

bad=0
while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    own=$(dirname "$rel")
    ownFloor=$(floor "$own")
    if [ "$ownFloor" -lt 0 ]; then
        echo "$rel: folder $own has no floor (add it to scripts/check_layers.sh)"
        bad=1
        continue
    fi
    while IFS=: read -r line target; do
        dir=${target%%/*}
        if [ "$dir" = "$target" ] || [ "$dir" = tavrel ] || [ "$dir" = "$own" ]; then
            continue
        fi
        if [ "$dir" = .. ] || [ "$dir" = . ]; then
            echo "$rel:$line: relative include \"$target\""
            bad=1
            continue
        fi
        dirFloor=$(floor "$dir")
        if [ "$dirFloor" -lt 0 ] || [ "$dirFloor" -ge "$ownFloor" ]; then
            echo "$rel:$line: $own/ (floor $ownFloor) includes $dir/ (floor $dirFloor)"
            bad=1
        fi
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)

if [ "$bad" -ne 0 ]; then
    echo "layering check failed"
    exit 1
fi
echo "layering check passed"
