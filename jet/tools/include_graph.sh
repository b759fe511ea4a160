#!/usr/bin/env bash
# The include graph of jet/ by module (a .h and its .cpp are one module, named
# by the path without its ending): each circle found, as "circle: a b ...",
# then one line "module -> module" per edge. Status 1 when there is a circle.
#   jet/tools/include_graph.sh [tree]   (default: the tree this script is in;
#   another commit's: git archive COMMIT jet | tar -x -C DIR, then pass DIR)
set -euo pipefail
root="${1:-$(dirname "${BASH_SOURCE[0]}")/../..}"
cd "$root"
dir=jet
edges="$(find "$dir" \( -name '*.h' -o -name '*.cpp' \) -not -path '*/tests/*' -not -path '*/bench/*' \
    -not -path '*/fuzz/*' -not -path '*/tools/*' | sort |
    while read -r f; do
        from="${f%.*}"
        sed -n 's/^#include "\(jet\/[^"]*\)\.h".*/\1/p' "$f" | while read -r to; do
            if [ "$to" != "$from" ]; then echo "$from -> $to"; fi
        done
    done | sort -u)"
printf '%s\n' "$edges" | awk '
    { print; n[$1] = 1; n[$3] = 1; e[$1, $3] = 1 }
    END {
        for (k in n) for (i in n) if ((i, k) in e) for (j in n) if ((k, j) in e) e[i, j] = 1
        bad = 0
        for (i in n) if ((i, i) in e) {
            first = 1; line = "circle: " i
            for (j in n) if (j != i && (i, j) in e && (j, i) in e) {
                if (j < i) first = 0
                line = line " " j
            }
            if (first) print line
            bad = 1
        }
        exit bad
    }' >"${TMPDIR:-/tmp}/include_graph.$$" && status=0 || status=$?
sort "${TMPDIR:-/tmp}/include_graph.$$"
rm -f "${TMPDIR:-/tmp}/include_graph.$$"
exit "$status"
