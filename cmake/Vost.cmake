# Shared build settings and the helpers every layer and test folder uses.
#
# Each layer is one library.  Its sub-folders list their own files in a
# `sources.cmake` beside them, appending to the layer's source variable, so
# adding a module never touches another folder's list.

add_library(vost_options INTERFACE)
target_include_directories(vost_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(vost_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
# GCC 12 reports impossible overlapping copies inside libstdc++'s string
# operations once they are inlined at -O2 and above (a known false positive).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(vost_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
if(VOST_WERROR)
  target_compile_options(vost_options INTERFACE -Werror)
endif()
# LLVM's lld (tools/packages.txt) links the sanitizer-built test programs
# in a quarter less processor time than gold and in half that of the
# default linker; gold (binutils, shipped with the compiler) where lld is
# missing.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld VOST_LINKER_LLD)
if(VOST_LINKER_LLD)
  target_link_options(vost_options INTERFACE -fuse-ld=lld)
else()
  check_linker_flag(CXX -fuse-ld=gold VOST_LINKER_GOLD)
  if(VOST_LINKER_GOLD)
    target_link_options(vost_options INTERFACE -fuse-ld=gold)
  endif()
endif()
# The test configuration keeps line tables only: enough for sanitizer stack
# traces and stepping by line, at a sixth less compile time than full
# debugging information.  Test code (VOST_TEST_CODE) has none at all.
target_compile_options(vost_options INTERFACE
  $<$<AND:$<CONFIG:RelWithDebInfo>,$<NOT:$<BOOL:$<TARGET_PROPERTY:VOST_TEST_CODE>>>>:-g1>)
if(VOST_VALIDATE)
  target_compile_definitions(vost_options INTERFACE VOST_VALIDATE=1)
endif()
# Fuzz build (clang): every library gets coverage instrumentation and the
# sanitizers; the targets in tests/fuzz link libFuzzer's driver.
option(VOST_FUZZ "Build the libFuzzer targets of tests/fuzz (clang only)" OFF)
if(VOST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VOST_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  target_compile_options(vost_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vost_options INTERFACE -fsanitize=address,undefined)
endif()
# The libraries (and the program and tools) are checked by both sanitizers.
# Test code (VOST_TEST_CODE: the test files, their shared precompiled
# header and the benchmarks' own code) keeps AddressSanitizer, so that
# every access a test makes to what a library handed it is checked and its
# own stack frames and globals carry the red zones a library's overrun
# runs into, but goes without UndefinedBehaviorSanitizer's checks of its
# own arithmetic: at -O0 these cost about a seventh of the test files'
# compile time.  Every program links both runtimes.
set(VOST_TEST_CODE_SANITIZE "address" CACHE STRING "Sanitizers test code is compiled with under VOST_SANITIZE")
if(VOST_SANITIZE)
  set(test_code $<BOOL:$<TARGET_PROPERTY:VOST_TEST_CODE>>)
  string(REPLACE "," "$<COMMA>" test_sanitizers "${VOST_TEST_CODE_SANITIZE}")
  target_compile_options(vost_options INTERFACE -fno-omit-frame-pointer
    "$<$<NOT:${test_code}>:-fsanitize=address$<COMMA>undefined;-fno-sanitize-recover=undefined>"
    "$<${test_code}:-fsanitize=${test_sanitizers};-fno-sanitize-recover=undefined>")
  target_link_options(vost_options INTERFACE -fsanitize=address,undefined)
endif()

# vost_layer(<target> <dir> <sub-folder>...)
# Builds the layer library from the `sources.cmake` of each listed sub-folder
# (paths in them are relative to that sub-folder). Each sub-folder is a source
# group of its own (nested at '/', as in "race/hud"), holding its sources and
# the headers beside them, so that an IDE shows the folders as the tree has
# them.
function(vost_layer target)
  set(all_sources "")
  foreach(sub ${ARGN})
    set(VOST_SOURCES "")
    set(file ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/sources.cmake)
    if(EXISTS ${file})
      include(${file})
      set(group_files "")
      foreach(src ${VOST_SOURCES})
        set(path ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/${src})
        list(APPEND group_files ${path})
        string(REGEX REPLACE "\\.cpp$" ".h" header ${path})
        if(NOT header STREQUAL path AND EXISTS ${header})
          list(APPEND group_files ${header})
        endif()
      endforeach()
      string(REPLACE "/" "\\" group ${sub})
      source_group("${group}" FILES ${group_files})
      list(APPEND all_sources ${group_files})
    endif()
  endforeach()
  if(all_sources)
    add_library(${target} STATIC ${all_sources})
    target_link_libraries(${target} PUBLIC vost_options)
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vost_options)
    set(scope INTERFACE)
  endif()
  set_property(GLOBAL PROPERTY ${target}_SCOPE ${scope})
endfunction()

# vost_link(<target> <libraries>...) links with the right keyword whether the
# layer has sources yet or not.
function(vost_link target)
  get_property(scope GLOBAL PROPERTY ${target}_SCOPE)
  target_link_libraries(${target} ${scope} ${ARGN})
endfunction()

# vost_test(<name> SOURCES <files>... LIBS <libraries>...)
# One GoogleTest executable registered with CTest.
#
# Test code is compiled without optimisation and without debugging
# information in the optimised configurations: the libraries under test keep
# their own flags (line tables for the sanitizers' stack traces), and the test
# bodies (mostly assertion macros, most of the build) compile in about half
# the time they take at -O1, and in two thirds of the time they take with line
# tables (gtest names the file and line of a failed check either way). All
# test executables share one precompiled header of the common includes.
#
# The test files of one executable are compiled together, up to
# VOST_TEST_UNITY_BATCH files a unit (CMake's unity build): at -O0 under the
# sanitizers most of a test file's compile time goes into the headers it
# includes and the templates they instantiate, which a unit compiles once.
# So names at file scope in a test file (helpers in an unnamed namespace
# too) must not clash with those of the other files of its executable.
set(VOST_TEST_UNITY_BATCH 8 CACHE STRING "Test files compiled together in one unit (1: each alone)")
function(vost_test_options target)
  set_target_properties(${target} PROPERTIES VOST_TEST_CODE ON)
  target_link_libraries(${target} PRIVATE vost_options GTest::gtest GTest::gmock)
  # SDL's flags define _REENTRANT for whatever links the platform layer; the
  # shared header must be compiled with the same macros as every test.
  target_compile_definitions(${target} PRIVATE _REENTRANT)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g0>)
  # A fixture in a file's unnamed namespace is fine: gcc only takes the
  # unity unit's included test files for headers.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(vost_test_pch)
  if(NOT TARGET vost_test_pch)
    add_library(vost_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
    vost_test_options(vost_test_pch)
    target_precompile_headers(vost_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.h)
  endif()
endfunction()

function(vost_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  vost_test_pch()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  vost_test_options(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VOST_TEST_UNITY_BATCH})
  target_precompile_headers(${name} REUSE_FROM vost_test_pch)
  vost_test_register(${name})
  vost_test_user_suites(${name} ${T_SOURCES})
endfunction()

# The test suites that start SDL's video, input and pads, which the test
# command runs once more as an ordinary user when it runs as root (what only
# such a user meets, a leak in a system library or a permission, fails
# there).  Each executable whose sources hold one of them is written with
# its gtest filter into tests/user_tests.txt of the build tree, one
# "program filter" line each.
set(VOST_USER_SUITES PadTest PadTests Pads SdlBackend SdlMessageBox InputTest VideoChoice PauseMenuTest MenuTest Taxi)
function(vost_test_user_suites name)
  string(JOIN "|" suites ${VOST_USER_SUITES})
  set(found "")
  foreach(src ${ARGN})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(STRINGS ${path} lines REGEX "^ *TEST(_F|_P)?\\((${suites}),")
    foreach(line ${lines})
      string(REGEX REPLACE "^ *TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      list(APPEND found ${suite}.*)
    endforeach()
  endforeach()
  if(found)
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    string(JOIN ":" filter ${found})
    set_property(GLOBAL APPEND PROPERTY VOST_USER_TESTS "$<TARGET_FILE:${name}> ${filter}")
  endif()
endfunction()

# Each test executable is one CTest test running all of its tests in one
# process, or a few (`NAME.IofN`) sharing them out through GoogleTest's
# sharding (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) when it runs long: a
# process of its own for every test would spend about a processor-second
# each starting (the shared libraries) and leaving (the leak check).
# tests/support/test_costs.txt gives each executable's processor seconds
# (unlisted ones count as VOST_TEST_DEFAULT_SECONDS): it cuts them into
# shards of at most VOST_TEST_SHARD_SECONDS and makes CTest start the
# longest first (after a run, CTest times them itself).  A failure names the
# failing test in the output, and one test runs with `--gtest_filter`.
set(VOST_TEST_SHARD_SECONDS 40 CACHE STRING "Processor seconds of tests one CTest test runs at most")
set(VOST_TEST_DEFAULT_SECONDS 10 CACHE STRING "Processor seconds assumed for an executable not in test_costs.txt")
function(vost_test_cost name out)
  get_property(loaded GLOBAL PROPERTY VOST_TEST_COSTS_LOADED)
  if(NOT loaded)
    set(file ${PROJECT_SOURCE_DIR}/tests/support/test_costs.txt)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^[A-Za-z0-9_]+ +[0-9]+$")
    foreach(line ${lines})
      string(REGEX REPLACE " +" ";" fields "${line}")
      list(GET fields 0 executable)
      list(GET fields 1 seconds)
      set_property(GLOBAL PROPERTY VOST_TEST_COST_${executable} ${seconds})
    endforeach()
    set_property(GLOBAL PROPERTY VOST_TEST_COSTS_LOADED ON)
  endif()
  get_property(seconds GLOBAL PROPERTY VOST_TEST_COST_${name})
  if(NOT seconds)
    set(seconds ${VOST_TEST_DEFAULT_SECONDS})
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

function(vost_test_register name)
  vost_test_cost(${name} seconds)
  math(EXPR shards "(${seconds} + ${VOST_TEST_SHARD_SECONDS} - 1) / ${VOST_TEST_SHARD_SECONDS}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR share "(${seconds} + ${shards} - 1) / ${shards}")
  foreach(shard RANGE 1 ${shards})
    if(shards EQUAL 1)
      set(test ${name})
      set(environment VOST_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp)
    else()
      set(test ${name}.${shard}of${shards})
      math(EXPR index "${shard} - 1")
      set(environment VOST_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES COST ${share} LABELS gtest
      ENVIRONMENT "${environment}")
  endforeach()
endfunction()
