#!/bin/sh
# The architecture map's check on small trees: a clean one passes (tests folders need no row,
# the fuzz and bench patterns cover their folders); a page of 3,000 words, a source folder with
# no row, a row of a missing folder, a missing chief header, a second row of one folder and a
# pattern row with a bare header each fail with what is wrong.
set -eu
check="$(cd "$(dirname "$0")/.." && pwd)/check-architecture-map"
. "$(dirname "$0")/planted-tree.sh"

rows='|`Base`|sinks|`Trace.h`|
|`platform/sync`|locks|`Sync.h`|
|`*/fuzz`|harnesses|`Base/Trace.h`|
|`bench/*`|benchmarks|`bench/support/Heap.h`|'
map() {  # map [EXTRA_ROW]: the page with the clean rows and one more
    printf '# Map\n\n|Folder|What it is|Chief header|\n|---|---|---|\n%s\n%s\n' "$rows" "${1:-}" \
        > "$tmp/docs/ARCHITECTURE.md"
}
mkdir -p "$tmp/docs"
put Base/Trace.h '#pragma once'
put Base/tests/TraceTest.cpp '// tests need no row'
put Base/fuzz/TraceFuzz.cpp '// covered by */fuzz'
put platform/sync/Sync.h '#pragma once'
put bench/support/Heap.h '#pragma once'
put bench/pipe/PipeBench.cpp '// covered by bench/*'
put docs/notes.txt 'no sources here'
map
"$check" "$tmp" || { echo "FAIL: clean tree rejected"; exit 1; }

put util/Histogram.h '#pragma once'
expect_breach 'no row for util, which holds sources'
map '|`util`|histograms|`Histogram.h`|'
"$check" "$tmp" || { echo "FAIL: a new folder with its row rejected"; exit 1; }
rm -r "$tmp/util"
expect_breach ':9: row names util, which does not exist'

map '|`platform/sync/fuzz`|locks|`Sync.h`|'
mkdir -p "$tmp/platform/sync/fuzz"
expect_breach 'chief header platform/sync/fuzz/Sync.h of platform/sync/fuzz does not exist'
map '|`Base`|again|`Trace.h`|'
expect_breach ':9: second row of Base (first on line 5)'
rows='|`Base`|sinks|`Trace.h`|
|`platform/sync`|locks|`Sync.h`|
|`*/fuzz`|harnesses|`Trace.h`|
|`bench/*`|benchmarks|`bench/support/Heap.h`|'
map
expect_breach 'row */fuzz must name its header from the top'
rows='|`Base`|sinks|`Trace.h`|
|`platform/sync`|locks|`Sync.h`|
|`bench/*`|benchmarks|`bench/support/Heap.h`|'
map
expect_breach 'no row for Base/fuzz, which holds sources'
rows='|`Base`|sinks|`Trace.h`|
|`platform/sync`|locks|`Sync.h`|
|`*/fuzz`|harnesses|`Base/Trace.h`|
|`bench/*`|benchmarks|`bench/support/Heap.h`|'
map "$(yes word | head -n 3000 | tr '\n' ' ')"
expect_breach 'words, the map must stay under 3000'

echo "check-architecture-map: all cases behave"
