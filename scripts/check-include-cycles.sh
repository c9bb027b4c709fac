#!/usr/bin/env bash
# Fails when the library's sources include each other in a cycle: between
# two files, or between two parts of the library, where a part is a
# directory under Framework/Utilities, the files at its top level form one
# part (the registry and the entry points), and the public header
# KelTiming.h is a part of its own, which includes nothing of the library's.
# Prints each cycle found.
set -euo pipefail
cd "$(dirname "$0")/.."

root=Framework/Utilities
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# One line per quoted include that names a file of the library, from the
# library's include root or from the including file's directory.
while IFS= read -r -d '' file; do
    from=${file#"$root"/}
    dir=$(dirname "$from")
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while IFS= read -r name; do
        if [ -f "$root/$name" ]; then
            echo "$from $name"
        elif [ "$dir" != . ] && [ -f "$root/$dir/$name" ]; then
            echo "$from $dir/$name"
        fi
    done
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z) > "$edges"

part() {
    case "$1" in
        KelTiming.h) echo KelTiming.h ;;
        */*) echo "${1%%/*}/" ;;
        *) echo "top-level" ;;
    esac
}

parts=$(while read -r from to; do
    a=$(part "$from")
    b=$(part "$to")
    if [ "$a" != "$b" ]; then echo "$a $b"; fi
done < "$edges" | sort -u)

status=0
# tsort names the members of each cycle it meets.
if ! out=$(tsort < "$edges" 2>&1 >/dev/null); then
    echo "Files of $root include each other in a cycle:" >&2
    echo "$out" | sed -e '/input contains a loop/d' -e 's/^tsort: /  /' >&2
    status=1
fi
if ! out=$(tsort <<< "$parts" 2>&1 >/dev/null); then
    echo "Parts of $root include each other in a cycle:" >&2
    echo "$out" | sed -e '/input contains a loop/d' -e 's/^tsort: /  /' >&2
    echo "Each part's includes of the other parts:" >&2
    echo "$parts" | sed 's/^/  /' >&2
    status=1
fi
if [ "$status" -eq 0 ]; then
    echo "No include cycles among the files and parts of $root:"
    echo "$parts" | awk '{ deps[$1] = deps[$1] " " $2 } END { for (p in deps) print "  " p " ->" deps[p] }' | sort
fi
exit "$status"
