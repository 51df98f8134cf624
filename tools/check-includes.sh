#!/usr/bin/env bash
# Fails when an include in src/ does not point down the layer order that
# src/README.md declares: a folder may include its own headers and those of
# folders on lower lines of the order, nothing else. Only the direction is
# checked; nothing is counted.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# The block after "```layers" lists the layers top first, peers on one line.
mapfile -t rows < <(awk '/^```layers$/ { on = 1; next } on && /^```/ { exit } on' "$root/src/README.md")
if [ ${#rows[@]} -eq 0 ]; then
  echo "src/README.md: no layer order found" >&2
  exit 1
fi
declare -A level
for i in "${!rows[@]}"; do
  for folder in ${rows[i]}; do level[$folder]=$((${#rows[@]} - i)); done
done

status=0
for dir in "$root"/src/*/; do
  folder="$(basename "$dir")"
  if [ -z "${level[$folder]:-}" ]; then
    echo "src/$folder/: not in the layer order of src/README.md" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line target; do
    to="${target%%/*}"
    [ "$to" = "$folder" ] && continue
    if [ -z "${level[$to]:-}" ]; then
      [ -d "$root/src/$to" ] || continue  # not one of ours
      echo "${file#"$root"/}:$line: includes \"$target\" of src/$to/, which is not in the layer order" >&2
      status=1
    elif [ "${level[$to]}" -ge "${level[$folder]}" ]; then
      echo "${file#"$root"/}:$line: $folder includes \"$target\", which is not below it" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/[^"]*"' "$dir" |
           sed -E 's/^([^:]+):([0-9]+):[^"]*"([^"]+)".*/\1:\2:\3/')
done
exit $status
