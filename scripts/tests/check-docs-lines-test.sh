#!/bin/sh
# The docs line check on a small tree: short lines and a table row of 120 pass; a prose line
# of 101 characters (counted as characters, not bytes) and a table row of 121 fail and are named.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
check="$here/check-docs-lines"
. "$(dirname "$0")/planted-tree.sh"
line() {  # line N [CHAR]: N characters
    i=0 s=''
    while [ "$i" -lt "$1" ]; do s="$s${2:-x}" i=$((i + 1)); done
    printf '%s' "$s"
}
row="|$(line 118)|"
put docs/features/page.md '# Page' '' "$(line 100)" "$row" "- $(line 98)"
put docs/notes.md "$(line 50 ×) $(line 49)"
"$check" "$tmp" || { echo "FAIL: short lines rejected"; exit 1; }

put docs/features/page.md '# Page' '' "$(line 100) x"
expect_breach 'docs/features/page.md:3: 102 characters, more than 100'
put docs/features/page.md "|$(line 119)|"
expect_breach 'docs/features/page.md:1: 121 characters, more than 120'
echo "check-docs-lines: all cases pass"
