#!/usr/bin/env bash
# Fails when a C++ source of the repository is not formatted the way .clang-format says, and
# names it. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
  mapfile -d '' files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) \
    -type f -print0)
fi
present=()
for f in "${files[@]}"; do
  [ -f "$f" ] && present+=("$f")  # a file deleted in the work tree but still in the index
done
if ! clang-format --dry-run --Werror "${present[@]}" >/dev/null 2>&1; then
  unformatted=()
  for f in "${present[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  clang-format --dry-run "${unformatted[@]}" 2>&1 | head -n 40 >&2
  echo "check-format: not formatted (clang-format -i to fix): ${unformatted[*]}" >&2
  exit 1
fi
echo "check-format: ${#present[@]} sources formatted"
