#!/bin/sh
# The fuzz table's check on small trees with the real scripts/fuzz: a page with a row for every
# target of its list passes, also with targets shared by two readers ("ini (covers ...)", "a, b"
# and remarks in parentheses) and with rows written as list entries; a row naming a target the
# list lacks, a target no row names, a cell that does not read as targets and a list entry
# without its fuzz target each fail with what is wrong.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
check="$here/check-fuzz-table"
. "$(dirname "$0")/planted-tree.sh"
mkdir -p "$tmp/scripts/lib" "$tmp/docs"
cp "$here/fuzz" "$tmp/scripts/fuzz"
cp "$here/lib/usage.sh" "$tmp/scripts/lib/usage.sh"
targets=$(sh "$tmp/scripts/fuzz" list)
first=$(echo "$targets" | awk '{ print $1 }')
second=$(echo "$targets" | awk '{ print $2 }')

page() {  # page [EXTRA_ROW]: a row for each target but the first two, then the shared forms
    {
        printf '# Readers\n\n| reader (file) | source | fuzz target |\n|---|---|---|\n'
        for t in $targets; do
            [ "$t" = "$first" ] || [ "$t" = "$second" ] || printf '| `%s.cpp` | file | %s |\n' "$t" "$t"
        done
        printf '| `a.cpp`, `b.cpp` | file | %s (covers `b.cpp`, whose lines it parses) |\n' "$first"
        printf '\n- reader: `c.cpp`\n  - source: link\n  - fuzz target: %s, %s (frames\n    only)\n\n' \
            "$second" "$first"
        printf '| reader (file) | source | fuzz target |\n|---|---|---|\n' 
        printf '| `d.cpp` | file | none (%s for the file) |\n' "$first"
        printf '| `e.cpp` | file | none |\n'
        [ -z "${1:-}" ] || printf '%s\n' "$1"
        printf '\n| other table | without the column |\n|---|---|\n| `f.cpp` | nosuch |\n'
    } >"$tmp/docs/outside-readers.md"
}

page
"$check" "$tmp" || { echo "FAIL: a page naming every target rejected"; exit 1; }

page '| `g.cpp` | peer | nosuch |'
expect_breach 'docs/outside-readers.md:'
expect_breach 'names fuzz target "nosuch", which scripts/fuzz list does not have'
page '| `g.cpp` | peer | '"$first"', planted (covers `h.cpp`) |'
expect_breach 'names fuzz target "planted", which scripts/fuzz list does not have'

page
sed -i "s/- fuzz target: $second, $first (frames/- fuzz target: $first (frames/" "$tmp/docs/outside-readers.md"
expect_breach "fuzz target \"$second\" of scripts/fuzz list is named by no row"

page
sed -i "s/- fuzz target: $second, $first (frames/- bound: none (frames/" "$tmp/docs/outside-readers.md"
expect_breach 'row has no fuzz target cell'
page
sed -i "s/- fuzz target: $second, $first (frames/- fuzz target: $second, nosuch (frames/" \
    "$tmp/docs/outside-readers.md"
expect_breach 'names fuzz target "nosuch", which scripts/fuzz list does not have'

for cell in "$first $second" "$first (open" "$first)" "$first,"; do
    page "| \`g.cpp\` | peer | $cell |"
    expect_breach "cannot read the fuzz target cell \"$cell\""
done
echo "check-fuzz-table: all cases pass"
