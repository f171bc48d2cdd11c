# Helpers every module uses: compile defaults for our own code, unit tests with
# a ctest label, benchmarks and libFuzzer targets.
#
#   qvt_defaults(<target>)
#   qvt_test(<name> LABEL <label> SOURCES <src>... [LIBS <lib>...])
#   qvt_benchmark(<name> SOURCES <src>... [LIBS <lib>...])
#   qvt_fuzz(<name> SOURCES <src>... [LIBS <lib>...])
#
# Benchmark and fuzz sources live under bench/ and fuzz/; the module that owns
# the code under test registers them from its own CMakeLists.txt.

set(QVT_WARNINGS -Wall -Wextra -Werror)

function(qvt_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${QVT_WARNINGS})
  if(QVT_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

function(qvt_test name)
  if(NOT QVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "qvt_test(${name}): every test carries a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  qvt_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} QvtTestMain GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT})
endfunction()

function(qvt_benchmark name)
  if(NOT QVT_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  qvt_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

function(qvt_fuzz name)
  if(NOT QVT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  qvt_defaults(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
