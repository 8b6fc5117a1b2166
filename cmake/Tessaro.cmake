# Shared build settings and helpers of the code base.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # base_dir makes paths relative, so a fresh clone in another folder hits the same cache.
  # pch_defines and time_macros: the cache keeps units that use the test programs'
  # precompiled header (below) and the header itself.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime,pch_defines ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra)

# The tests' runtime folders (tessaro_runtime_folder).
set(TESSARO_RUNTIME_ROOT ${CMAKE_BINARY_DIR}/runtime)

# Debug information: "full" (-g, for the debugger) or "lines" (-g1: file and line of every
# frame, all the sanitizers' reports need; much smaller objects, so the many test programs
# build and link faster). Only where the build type has debug information at all.
set(TESSARO_DEBUG_INFO full CACHE STRING "Debug information of Debug builds: full or lines")
set_property(CACHE TESSARO_DEBUG_INFO PROPERTY STRINGS full lines)
if(TESSARO_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT TESSARO_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TESSARO_DEBUG_INFO is full or lines, not ${TESSARO_DEBUG_INFO}")
endif()

# LLVM's linker where it is installed (scripts/install-deps): the test programs link several
# times faster than with the default one. TESSARO_LINKER picks another (bfd, gold, mold).
set(TESSARO_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: lld when found)")
if(TESSARO_LINKER STREQUAL "")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TESSARO_HAVE_LLD)
  if(TESSARO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
else()
  add_link_options(-fuse-ld=${TESSARO_LINKER})
endif()
# GCC's warnings are named in pragmas of the vector loops; clang need not know them.
add_compile_options($<$<CXX_COMPILER_ID:Clang>:-Wno-unknown-warning-option>)
# CI builds with this on, so a new warning fails the run.
if(TESSARO_WERROR)
  add_compile_options(-Werror)
endif()

# Thread-locals in the initial-exec model: in a library loaded by name (DK01.so) they then sit
# in each thread's static TLS, as the program's do, not in a block that glibc mallocs on first
# use. GCC 12's LeakSanitizer takes such a block that starts 16 bytes into a page for an old
# glibc header, and at exit scans the wild range it reads there ("Tracer caught signal 11").
add_compile_options(-ftls-model=initial-exec)

if(TESSARO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The concurrency tests' own build (scripts/test-tsan); not combined with the one above.
if(TESSARO_SANITIZE_THREAD)
  # -Wno-tsan: the driver frame's memory barrier is a fence, which the sanitizer does not
  # model; it would warn at every build of that file.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

# Unity build (CI): the sources of a target are compiled together in one unit, so the test
# framework's and the standard library's headers and templates are compiled once per target,
# not once per file (smaller batches cost more processor time in all and gain nothing on two
# cores, where the many targets keep both busy). Files whose anonymous namespaces or macros
# still share names with a neighbour are compiled alone (TESSARO_UNITY_SKIP), a target that
# cannot be batched at all is left out (TESSARO_NO_UNITY, none now).
set(TESSARO_NO_UNITY)
set(TESSARO_UNITY_SKIP
  platform/text/Scan.cpp platform/ui/CommonControls.cpp platform/ui/Menu.cpp
  platform/ui/tests/FrameTest.cpp MetaData/Module.cpp MetaData/registrations/NodeTypes.cpp
  MetaData/registrations/AcquisitionClasses.cpp MetaData/registrations/DeviceClasses.cpp
  MetaData/registrations/CoreClasses.cpp IOBMachine/machine/IOBMachine.cpp
  IOBMachine/machine/IOBTavoWithGeneratorIfc.cpp IOBMachine/detectors/tests/LineAcquisitionTest.cpp
  IOBMachine/machine/tests/RejecterTest.cpp IOBMachine/machine/tests/DemoAcquisitionTest.cpp
  IOBMachine/machine/tests/MachineControlTest.cpp tessaro/nodes/analysis/ObjectAnalyser.cpp
  tessaro/system/Lane.cpp gui/app/MDIClientWnd.cpp tessaro/nodes/filters/DetectionNodes.cpp
  tessaro/nodes/filters/MorphPeakNodes.cpp tessaro/nodes/filters/ThresholdNodes.cpp
  tessaro/nodes/filters/tests/DetectionNodeTest.cpp
  IOBMachine/peripherals/SnmpClient.cpp
  tessaro/plant/tests/EipServerTest.cpp)
# The ODBC headers declare Windows types of their own.
list(APPEND TESSARO_UNITY_SKIP tessaro/reject/OdbcAccess.cpp platform/odbc/OdbcInstaller.cpp)
# The GCC check batches the product but checks each test source on its own, so that a test
# that builds only beside the neighbours of its batch fails there.
option(TESSARO_UNITY_TESTS "With TESSARO_UNITY, the test programs in unity batches too" ON)
function(tessaro_unity name)
  if(NOT TESSARO_UNITY OR name IN_LIST TESSARO_NO_UNITY)
    return()
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # A type of an anonymous namespace used by a class of the same file is only local to the
  # file when the file is the main one; in a unity batch it is included.
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${name} SOURCES)
  file(RELATIVE_PATH here ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(source ${sources})
    cmake_path(NORMAL_PATH source)
    if("${here}/${source}" IN_LIST TESSARO_UNITY_SKIP)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# tessaro_library(<name> SOURCES ... [DEPS ...]) : static library of one folder.
function(tessaro_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_INCLUDE" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  tessaro_unity(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${A_PUBLIC_INCLUDE})
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# tessaro_test(<name> SOURCES ... [DEPS ...] [TIMEOUT s] [ENVIRONMENT VAR=value ...]) : one
# GoogleTest program per folder. With TESSARO_TEST_CASES (the default) each of its cases is
# a CTest test of its own, named <name>.<Suite>.<Case>, so that cases are listed, run in
# parallel and reported by name; otherwise the program is one CTest test, which is cheaper
# under the sanitizers (their runtime starts once per program, not once per case), so CI
# runs it that way. TIMEOUT holds for each CTest test. The program of <folder>/tests is named
# test_<folder>, lower case, "/" as "_" (IOBMachine/machine/tests: test_iobmachine_machine).
include(GoogleTest)
# The test programs that run longest under the sanitizers, longest first (as measured on two
# busy cores: a long one started late, as the firmware's and the diagnostics tool's network
# tests were, runs on alone at the end).
# The screen runs wait on their programs most of their time: they start early too, beside
# the programs that keep the processors busy, rather than at the end, where one of them
# would run on alone.
set(TESSARO_LONG_TESTS test_brisal test_iobmachine_machine calibration_x_run test_iobmachine_detectors
  test_iobmachine_peripherals tessaro_screen_xvfb test_tools_probix_net tessaro_screen_1280_xvfb
  test_gui_app probix_x_run test_detectors_mirvel harnel_x_run test_tessaro_stages
  shutterdetector_x_run test_tessaro_nodes_filters test_detectors_lumx_zorvath_x test_tessaro_plant
  test_tessaro_system linescope_x_run vjtdiag_x_run test_iobmachine_devices tessaro_users_run test_base
  test_tessaro_pipe test_tessaro_reject)
# Gives a test of that list its place: the longest first.
function(tessaro_test_cost name)
  list(FIND TESSARO_LONG_TESTS ${name} rank)
  if(rank GREATER_EQUAL 0)
    list(LENGTH TESSARO_LONG_TESTS count)
    math(EXPR cost "100 * (${count} - ${rank})")
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()
# The test framework's header is precompiled once for all test programs, not parsed again in
# each of their units (a second or so each, with the standard headers it brings along). The
# header is built by one object library that every test program takes it from; they are all
# compiled as position-independent code (Qt's programs need it; clang takes a header only with
# the same setting). Macros a program defines beside it are fine, unless the header's
# own differ. The GCC check precompiles the same header itself (TESSARO_PCH=OFF there).
option(TESSARO_PCH "Precompile the test framework's header for the test programs" ON)
function(tessaro_test_pch name)
  if(NOT TESSARO_PCH)
    return()
  endif()
  if(NOT TARGET tessaro_test_pch)
    set(source ${CMAKE_BINARY_DIR}/tessaro_test_pch.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Builds the test programs' precompiled header.\n")
    endif()
    add_library(tessaro_test_pch OBJECT ${source})
    set_target_properties(tessaro_test_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(tessaro_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_precompile_headers(tessaro_test_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
    # No time stamp in clang's header, so that the compiler cache can keep it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(tessaro_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
  endif()
  # A program with C sources goes without it (the header is C++'s; CMake would look for a C
  # one of the same target).
  get_target_property(sources ${name} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.c$")
  if(sources)
    return()
  endif()
  target_precompile_headers(${name} REUSE_FROM tessaro_test_pch)
  target_compile_options(${name} PRIVATE -fPIC)
endfunction()

function(tessaro_test name)
  if(NOT TESSARO_TESTS)
    return()
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/tests$" "" folder "${folder}")
  string(REPLACE "/" "_" expected "test_${folder}")
  string(TOLOWER "${expected}" expected)
  if(NOT name STREQUAL expected)
    message(FATAL_ERROR "The test program of ${folder} is named ${expected}, not ${name}")
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(TESSARO_UNITY_TESTS)
    tessaro_unity(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  tessaro_test_pch(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set(env
    TESSARO_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    TESSARO_BINARY_DIR=${CMAKE_BINARY_DIR}
    ASAN_OPTIONS=detect_leaks=1
    UBSAN_OPTIONS=print_stacktrace=1
    QT_QPA_PLATFORM=offscreen
    ${A_ENVIRONMENT})
  if(NOT TESSARO_TEST_CASES)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
    tessaro_runtime_folder(${name})
    # A fresh build has no timings of earlier runs: the longest programs start first, so
    # that none of them is left running alone at the end.
    tessaro_test_cost(${name})
    return()
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX ${name}.
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    NO_PRETTY_VALUES)
  # Timeout and environment are set by a file read after the discovered list: handed to
  # gtest_discover_tests, a list-valued environment loses all but its first entry. Each case
  # runs in a working folder of its own, as it runs beside the program's other cases.
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE ${props}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES TIMEOUT ${A_TIMEOUT}\n"
    "    ENVIRONMENT [==[${env}]==])\n"
    "  foreach(t IN LISTS ${name}_TESTS)\n"
    "    file(MAKE_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/cases/\${t}\")\n"
    "    set_tests_properties(\${t} PROPERTIES ENVIRONMENT_MODIFICATION\n"
    "      \"TESSARO_RUNTIME_DIR=set:${TESSARO_RUNTIME_ROOT}/\${t}\"\n"
    "      WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}/cases/\${t}\")\n"
    "  endforeach()\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# Every folder of the build, the top one first, into the variable named.
function(tessaro_build_folders out)
  set(all "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    list(APPEND all ${dir})
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# A Debug program run by hand (the README's tools from build/test) ends without a leak report
# of the system libraries it uses: every program and test program of a sanitizer build carries
# the test support's suppressions (gui/testsupport/lsan.supp, platform/ui/tests/lsan.supp) as
# LeakSanitizer's built-in list, which a suppressions file of LSAN_OPTIONS adds to, and the
# matches go untold. Called once at the end of the top-level list, when every target exists.
function(tessaro_lsan_default_suppressions)
  if(NOT TESSARO_SANITIZE)
    return()
  endif()
  set(lines "")
  foreach(file gui/testsupport/lsan.supp platform/ui/tests/lsan.supp)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${file} entries REGEX "^leak:")
    foreach(entry ${entries})
      string(APPEND lines "    \"${entry}\\n\"\n")
    endforeach()
  endforeach()
  set(source ${CMAKE_BINARY_DIR}/lsan_default_suppressions.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
    "// Made by cmake/Tessaro.cmake from the test support's LeakSanitizer suppressions.\nextern \"C\" const char* __lsan_default_suppressions();\nextern \"C\" const char* __lsan_default_suppressions() {\n    return\n${lines}        \"\";\n}\n// Nor the table of the suppressions used (LSAN_OPTIONS may ask for it).\nextern \"C\" const char* __lsan_default_options();\nextern \"C\" const char* __lsan_default_options() { return \"print_suppressions=0\"; }\n")
  # Compiled once, linked into each program.
  add_library(tessaro_lsan_defaults OBJECT ${source})
  set_target_properties(tessaro_lsan_defaults PROPERTIES POSITION_INDEPENDENT_CODE ON)
  tessaro_build_folders(dirs)
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(type STREQUAL "EXECUTABLE" AND NOT imported)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:tessaro_lsan_defaults>)
      endif()
    endforeach()
  endforeach()
endfunction()

# The fuzzing harnesses, as scripts/fuzz's TARGETS table names them: each target's name there
# and the largest single allocation an input may cause (MB), which its replays are held to too.
if(TESSARO_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TESSARO_FUZZ needs clang (libFuzzer)")
endif()
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/fuzz tessaro_fuzz_default_mb REGEX "^DEFAULT_MB=[0-9]+$")
string(REPLACE "DEFAULT_MB=" "" tessaro_fuzz_default_mb "${tessaro_fuzz_default_mb}")
file(STRINGS ${CMAKE_SOURCE_DIR}/scripts/fuzz tessaro_fuzz_rows REGEX "^[a-z0-9-]+ +fuzz_[A-Za-z0-9_]+ ")
set(TESSARO_FUZZ_FOLDERS "")
foreach(row IN LISTS tessaro_fuzz_rows)
  string(REGEX REPLACE "#.*" "" row "${row}")
  string(REGEX MATCHALL "[^ ]+" fields "${row}")
  list(GET fields 0 short)
  list(GET fields 1 target)
  list(GET fields 2 folder)
  set(TESSARO_FUZZ_NAME_${target} ${short})
  set(TESSARO_FUZZ_MB_${target} ${tessaro_fuzz_default_mb})
  list(LENGTH fields count)
  if(count GREATER 3)
    list(GET fields 3 TESSARO_FUZZ_MB_${target})
  endif()
  list(APPEND TESSARO_FUZZ_FOLDERS ${folder})
endforeach()

# tessaro_fuzz(<name> SOURCES ... DEPS ... [COVER lib ...] [OWN_SINKS]) : a fuzzing harness (its
# folder is added where TESSARO_FUZZ OR TESSARO_TESTS; OWN_SINKS: it defines the trace sinks). In the fuzz build (-DTESSARO_FUZZ=ON, clang;
# scripts/fuzz runs it) a libFuzzer target: the COVER libraries (the parser's own) get the
# fuzzer's coverage counters, so that it can steer into their branches; the fuzz build shares
# every library among its targets, so one target's COVER counts for all. Without libFuzzer
# (GCC's test build) the harness is linked with a main that runs it on the files it is given.
# In a test build, the test fuzz.<name> runs it on the files of replay/<short name>/ beside the
# harness (the inputs of its findings), or once on the empty input where there are none.
function(tessaro_fuzz name)
  cmake_parse_arguments(A "OWN_SINKS" "" "SOURCES;DEPS;COVER" ${ARGN})
  if(NOT DEFINED TESSARO_FUZZ_NAME_${name})
    message(FATAL_ERROR "Fuzz target ${name} has no row in the TARGETS table of scripts/fuzz")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  if(NOT A_OWN_SINKS)
    target_link_libraries(${name} PRIVATE base_fuzzsinks)
  endif()
  if(TESSARO_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    foreach(lib ${A_COVER})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endforeach()
  else()
    target_link_libraries(${name} PRIVATE base_fuzzreplay)
  endif()
  if(TESSARO_TESTS)
    file(GLOB replays CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/replay/${TESSARO_FUZZ_NAME_${name}}/*)
    if(TESSARO_FUZZ)
      # libFuzzer runs each file named once; with none, -runs=1 runs the empty input.
      if(NOT replays)
        set(replays -runs=1)
      endif()
      list(PREPEND replays -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-)
    endif()
    add_test(NAME fuzz.${name} COMMAND ${name} ${replays})
    tessaro_runtime_folder(fuzz.${name})
    # The allocation bound of the fuzz runs: the sanitizer refuses a larger allocation.
    set_property(TEST fuzz.${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::max_allocation_size_mb=${TESSARO_FUZZ_MB_${name}}:allocator_may_return_null=0")
  endif()
endfunction()

# Every row of scripts/fuzz's table is built: a fuzz folder whose parent is in the build but
# that was not added (its parent adds it only where TESSARO_FUZZ) would leave its harness
# without a replay test in the builds without libFuzzer.
function(tessaro_check_fuzz_folders)
  if(NOT (TESSARO_FUZZ OR TESSARO_TESTS))
    return()
  endif()
  tessaro_build_folders(added)
  foreach(folder IN LISTS TESSARO_FUZZ_FOLDERS)
    get_filename_component(parent ${CMAKE_SOURCE_DIR}/${folder} DIRECTORY)
    if(parent IN_LIST added AND NOT ${CMAKE_SOURCE_DIR}/${folder} IN_LIST added)
      message(FATAL_ERROR "${folder} (a row of scripts/fuzz) is not in this build: "
        "${parent}/CMakeLists.txt adds it under if(TESSARO_FUZZ OR TESSARO_TESTS)")
    endif()
  endforeach()
endfunction()

# Each test runs with a runtime folder of its own (device sockets, "TessaroRunning.lock", port
# locks), so that a simulator or program started by hand, or a second test run, is never met;
# the programs make the folder as they need it. tessaro_test gives its program one; a folder
# that adds tests of its own calls tessaro_runtime_folders() at its end, and the top-level
# list fails on a test left without (tessaro_check_runtime_folders).
function(tessaro_runtime_folder test)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION
    "TESSARO_RUNTIME_DIR=set:${TESSARO_RUNTIME_ROOT}/${test}")
  set_property(GLOBAL APPEND PROPERTY TESSARO_TESTS_WITH_RUNTIME ${test})
endfunction()
function(tessaro_runtime_folders)
  get_property(tests DIRECTORY PROPERTY TESTS)
  get_property(done GLOBAL PROPERTY TESSARO_TESTS_WITH_RUNTIME)
  foreach(t IN LISTS tests)
    if(NOT t IN_LIST done)
      tessaro_runtime_folder(${t})
    endif()
  endforeach()
endfunction()
function(tessaro_check_runtime_folders)
  get_property(done GLOBAL PROPERTY TESSARO_TESTS_WITH_RUNTIME)
  tessaro_build_folders(dirs)
  foreach(dir IN LISTS dirs)
    get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
    foreach(t IN LISTS tests)
      if(NOT t IN_LIST done)
        message(FATAL_ERROR "Test ${t} has no runtime folder of its own: call "
          "tessaro_runtime_folders() at the end of ${dir}/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()

# A working folder of its own for a second run of a test program (its X cases, say): the
# program keeps its configuration and logs in its working folder, and CTest runs both at once.
function(tessaro_own_folder out test)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${test})
  file(MAKE_DIRECTORY ${folder})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Registers the X cases of a test program (a gtest filter) as a CTest test run under Xvfb
# (gui/testsupport/run-under-xvfb).
function(tessaro_x_test program filter)
  if(NOT TESSARO_TESTS)
    return()
  endif()
  tessaro_own_folder(folder ${program}_xvfb)
  add_test(NAME ${program}_xvfb
    COMMAND ${CMAKE_SOURCE_DIR}/gui/testsupport/run-under-xvfb $<TARGET_FILE:${program}>
            --gtest_filter=${filter}
    WORKING_DIRECTORY ${folder})
  set_tests_properties(${program}_xvfb PROPERTIES TIMEOUT 300 ENVIRONMENT
    "TESSARO_SOURCE_DIR=${CMAKE_SOURCE_DIR};TESSARO_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/gui/testsupport/lsan.supp")
  tessaro_runtime_folder(${program}_xvfb)
endfunction()
