# Helpers every module uses: compile defaults for our own code, unit tests with
# a ctest label, benchmarks, libFuzzer targets and a driver's own build of the
# shared code.
#
#   qvt_defaults(<target>)
#   qvt_test(<name> LABEL <label>... SOURCES <src>... [LIBS <lib>...])
#     (a test that also carries the label tsan runs in the ThreadSanitizer tree)
#   qvt_test_library(<name> SOURCES <src>... [LIBS <lib>...])
#     (helpers that several test, benchmark or fuzz programs share, compiled
#     once into a static library that those programs link)
#   qvt_benchmark(<name> SOURCES <src>... [LIBS <lib>...])
#   qvt_fuzz(<name> SOURCES <src>... [LIBS <lib>...])
#     (built in the sanitizer tree, with clang; see qvt_fuzz_instrument)
#   qvt_driver_build(<target> NAMESPACE <ns> SOURCES <src>...)
#
# Benchmark and fuzz sources live under bench/ and fuzz/; the module that owns
# the code under test registers them from its own CMakeLists.txt.

set(QVT_WARNINGS -Wall -Wextra -Werror)
# g++ 12 at -O3 reports string copies and vector ends it cannot bound as
# overlapping or out of range (false positives fixed in g++ 13); in that build
# they stay warnings.
list(APPEND QVT_WARNINGS
  "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-error=restrict;-Wno-error=array-bounds>")

function(qvt_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${QVT_WARNINGS})
endfunction()

function(qvt_test name)
  if(NOT QVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LABEL;SOURCES;LIBS" ${ARGN})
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
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set after discovery from the list of tests it found: the
  # discovery script would flatten a list of labels into its properties.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABEL}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  if("tsan" IN_LIST T_LABEL)
    set_property(GLOBAL APPEND PROPERTY QVT_TSAN_TARGETS ${name})
  endif()
endfunction()

function(qvt_test_library name)
  if(NOT (QVT_TESTS OR QVT_BENCH OR QVT_FUZZ))
    return()
  endif()
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  qvt_defaults(${name})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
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
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QVT_FUZZ_TARGETS ${name})
endfunction()

# qvt_fuzz_instrument(<fuzz target>...)
#
# Gives the fuzzer's coverage to the libraries the fuzz targets link, and to
# no other code: the tests and benchmarks of the same tree link the same
# libraries, whose coverage calls then go to the sanitizer runtime's no-ops.
function(qvt_fuzz_instrument)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      target_compile_options(${item} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property STREQUAL "LINK_LIBRARIES")
        continue()
      endif()
      get_target_property(links ${item} ${property})
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
  endwhile()
endfunction()

# qvt_driver_build(<target> NAMESPACE <ns> SOURCES <src>...)
#
# A driver carries its own build of the subsystem 1 and 2 code it uses. This
# compiles the listed shared sources a second time, into the driver library
# <target>, under one definition, Qvt=<ns>::Qvt: every name the code puts in
# namespace Qvt lands in <ns>::Qvt instead. Source still reads Qvt::CString;
# only the symbols differ, so the user-mode build and a driver build link
# side by side into one program (the driver host, a test), each with its own
# factories and singletons, as the DLLs and the driver each had.
#
# The definition is a usage requirement of <target>: the driver's own
# sources, its tests and everything that links it are compiled the same way.
# A program that also calls the user-mode build keeps its driver-side code in
# a library of its own that links <target> PRIVATE.
#
# The driver supplies in its own sources what differs in kernel mode (the
# allocation pair of QvtMemory.cpp, the tick count of TickCount.cpp), so those
# are not listed. Platform/Kernel's headers spell no Qvt name and read the
# same in both builds. A shared module joins a driver's build by adding its
# sources to that driver's list (and its libraries to the driver's links).
function(qvt_driver_build target)
  cmake_parse_arguments(D "" "NAMESPACE" "SOURCES" ${ARGN})
  if(NOT D_NAMESPACE)
    message(FATAL_ERROR "qvt_driver_build(${target}): a driver build names its NAMESPACE")
  endif()
  target_sources(${target} PRIVATE ${D_SOURCES})
  target_compile_definitions(${target} PUBLIC "Qvt=${D_NAMESPACE}::Qvt")
endfunction()
