#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted with .clang-format (clang-format 14).
# Fix with: clang-format -i FILES
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.hpp' '*.c' '*.cpp')
else
    mapfile -t files < <(find include src tests testing fuzz bench tools -type f \
                         \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) 2>/dev/null)
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format check passed (${#files[@]} files)"
