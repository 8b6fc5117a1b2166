# Sourced by scripts/test and scripts/build-tools: configures the test build in "$BUILD"
# (Debug, AddressSanitizer and UndefinedBehaviorSanitizer, clang unless TEST_CC and TEST_CXX
# name other compilers), so that both keep one cache.
configure_test_build() {
    # With clang the fuzz targets are built here too, on the same libraries (CI runs them briefly
    # after the tests, scripts/fuzz in its own optimised build for longer runs).
    case ${TEST_CXX:-clang++} in *clang*) fuzz=ON ;; *) fuzz=OFF ;; esac
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER="${TEST_CC:-clang}" -DCMAKE_CXX_COMPILER="${TEST_CXX:-clang++}" \
        -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=ON -DTESSARO_TESTS=ON -DTESSARO_WERROR=ON -DTESSARO_UNITY=ON -DTESSARO_FUZZ=$fuzz \
        -DTESSARO_TEST_CASES="${TEST_CASES:-OFF}" -DTESSARO_DEBUG_INFO="${DEBUG_INFO:-lines}" "$@"
}
