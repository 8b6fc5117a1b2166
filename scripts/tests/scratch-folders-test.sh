#!/bin/sh
# Tests and benchmarks make their scratch folders through Base/testsupport/ScratchFolder, the
# one place in them that calls mkdtemp: a folder made elsewhere is not removed when its test
# ends. (Product code may make a private folder of its own, as the update check does.)
# Usage: scratch-folders-test.sh SOURCE_FOLDER
set -eu
cd "$1"
found=$(grep -rln --include='*.cpp' --include='*.h' --include='*.cc' --exclude-dir=build --exclude-dir=.git \
    'mkdtemp' . | grep -E '/tests/|/testsupport/|^\./bench/' |
    grep -v '^\./Base/testsupport/ScratchFolder\.cpp$' || true)
if [ -n "$found" ]; then
    echo "FAIL: scratch folders made outside Base/testsupport/ScratchFolder:"
    echo "$found"
    exit 1
fi
echo "scratch folders: one home"
