# Build helpers shared by every folder: sanitizers, tests, fuzz targets, benchmarks.

macro(zorv_setup_sanitizers)
  if(ZORV_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  elseif(ZORV_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT ZORV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "ZORV_SANITIZE must be '', address or thread")
  endif()
  set_property(GLOBAL PROPERTY ZORV_TSAN_TESTS "")
endmacro()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so that
# a new component is picked up without editing its parent.
function(zorv_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zorv_add_test(NAME SOURCES a.cc b.cc LIBS x y [TSAN] [LABELS l] [COST seconds])
# One GoogleTest program; each of its tests becomes a ctest test. In the ThreadSanitizer
# build only the programs marked TSAN are built.
#
# A test program's own sources (those under tests/) take GoogleTest and the common
# standard headers from one precompiled header shared by every test program, and
# are compiled at -O1 with line tables only: the libraries they test keep the
# tree's flags. Parsing GoogleTest and generating the code and full debug
# information of its test bodies at -O2 was most of a build tree's time.
set(ZORV_TEST_CODE_OPTIONS -O1 -g1)

function(zorv_test_pch_host)
  if(TARGET zorv_test_pch_host)
    return()
  endif()
  add_executable(zorv_test_pch_host ${ZORV_ROOT}/tests/support/test_pch_host.cc)
  target_link_libraries(zorv_test_pch_host PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_options(zorv_test_pch_host PRIVATE ${ZORV_TEST_CODE_OPTIONS})
  target_precompile_headers(zorv_test_pch_host PRIVATE ${ZORV_ROOT}/tests/support/test_pch.h)
endfunction()

function(zorv_use_test_pch name)
  zorv_test_pch_host()
  target_precompile_headers(${name} REUSE_FROM zorv_test_pch_host)
  get_target_property(sources ${name} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "^${ZORV_ROOT}/tests/")
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${ZORV_TEST_CODE_OPTIONS})
    else()
      set_property(SOURCE ${source} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(zorv_add_test name)
  cmake_parse_arguments(T "TSAN" "COST" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZORV_SANITIZE STREQUAL "thread" AND NOT T_TSAN)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${ZORV_ROOT}/tests)
  target_compile_definitions(${name} PRIVATE ZORV_FIXTURES="${ZORV_FIXTURES}" ZORV_BUILD_DIR="${CMAKE_BINARY_DIR}")
  zorv_use_test_pch(${name})
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY ZORV_TSAN_TESTS ${name})
  endif()
  set(props TIMEOUT 300)
  # A long-running program's cases start first, so a fresh tree without
  # ctest's timing history does not leave them to the end of a parallel run.
  if(T_COST)
    list(APPEND props COST ${T_COST})
  endif()
  if(labels)
    list(APPEND props LABELS "${labels}")
  endif()
  # Names without the printed parameter value: a test is Suite/Test.Case/N or
  # the name its generator gives, the same in every build and run.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ${props})
endfunction()

# zorv_aggregate_target(NAME PROPERTY): a target that builds every target
# listed in the global PROPERTY.
function(zorv_aggregate_target name property)
  get_property(members GLOBAL PROPERTY ${property})
  add_custom_target(${name})
  if(members)
    add_dependencies(${name} ${members})
  endif()
endfunction()

# A target that builds every TSAN test program, so the TSan build compiles only those.
function(zorv_finish_tsan_target)
  zorv_aggregate_target(zorv_tsan_tests ZORV_TSAN_TESTS)
endfunction()

# A target that builds every benchmark (none in a sanitizer tree).
function(zorv_finish_bench_target)
  zorv_aggregate_target(zorv_benches ZORV_BENCHES)
endfunction()

# zorv_add_fuzz(NAME SOURCES a.cc LIBS x [SEEDS dir] [MAX_LEN bytes])
# A libFuzzer target (clang only). Under ctest it runs for ZORV_FUZZ_SECONDS on a
# scratch copy of its seed folder. MAX_LEN bounds the inputs it makes (without
# it libFuzzer takes the largest seed, at least 4096 bytes).
function(zorv_add_fuzz name)
  cmake_parse_arguments(F "" "SEEDS;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  # Optimised even in the Debug build, as libFuzzer wants its harnesses.
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer -O1)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE ${ZORV_ROOT}/tests ${ZORV_ROOT})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  set(seeds "")
  if(F_SEEDS)
    set(seeds ${F_SEEDS})
  endif()
  set(max_len "")
  if(F_MAX_LEN)
    set(max_len "-max_len=${F_MAX_LEN}")
  endif()
  add_test(NAME fuzz.${name}
           COMMAND sh -c "rm -rf '${corpus}' && mkdir -p '${corpus}' && { [ -z '${seeds}' ] || cp -r '${seeds}'/. '${corpus}'/; } && exec '$<TARGET_FILE:${name}>' -max_total_time=${ZORV_FUZZ_SECONDS} ${max_len} -rss_limit_mb=2048 -print_final_stats=0 '${corpus}'")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# zorv_fuzz_instrument(target...)
# In the sanitizer build with clang, where the fuzz targets run, the libraries
# they reach carry libFuzzer's coverage counters too, so that the fuzzer is
# guided by the code under test and not only by its harness. A ctest check
# fails if one of them lost its counters.
function(zorv_fuzz_instrument)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT ZORV_SANITIZE STREQUAL "address")
    return()
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      add_test(NAME fuzz.coverage.${target}
               COMMAND sh -c "readelf -S '$<TARGET_FILE:${target}>' | grep -q __sancov_cntrs")
      set_tests_properties(fuzz.coverage.${target} PROPERTIES LABELS fuzz)
    endif()
  endforeach()
endfunction()

# zorv_fuzz_uninstrument(target source...)
# Sources of an instrumented target that keep no coverage counters: work whose
# branches do not depend on what a fuzz input asks, where the counters and the
# comparison hooks only slow every sanitizer test that runs it.
function(zorv_fuzz_uninstrument target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT ZORV_SANITIZE STREQUAL "address")
    return()
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endfunction()

# zorv_add_bench(NAME SOURCES a.cc LIBS x)
# Every benchmark is also built by the target zorv_benches. With
# ZORV_BENCHES_IN_ALL off they are left out of the default build, so that a
# test run can build them behind its tests (no test needs them).
option(ZORV_BENCHES_IN_ALL "Build the benchmarks with the default target" ON)
function(zorv_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  if(NOT ZORV_BENCHES_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZORV_BENCHES ${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${ZORV_ROOT}/tests ${ZORV_ROOT}/bench)
  target_compile_definitions(${name} PRIVATE ZORV_FIXTURES="${ZORV_FIXTURES}")
endfunction()
