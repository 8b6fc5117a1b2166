#!/bin/sh
# Every shared library and plug-in of the build keeps its thread-locals in static TLS (flag
# STATIC_TLS, cmake/Tessaro.cmake): a block that glibc mallocs for a library loaded by name
# can make LeakSanitizer's tracer crash at exit.
# Usage: static-tls-test.sh BIN_FOLDER
set -eu
libs=0
bad=0
for lib in "$1"/*.so; do
    [ -e "$lib" ] || continue
    libs=$((libs + 1))
    readelf -lW "$lib" | grep -q '^ *TLS ' || continue
    if ! readelf -dW "$lib" | grep -q 'STATIC_TLS'; then
        echo "FAIL: $lib has thread-locals outside static TLS"
        bad=1
    fi
done
[ "$libs" -gt 0 ] || { echo "FAIL: no library in $1"; exit 1; }
[ "$bad" -eq 0 ] && echo "$libs libraries checked"
exit "$bad"
