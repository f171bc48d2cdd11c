# Helpers every module uses: compile defaults for our own code, unit tests with
# a ctest label, benchmarks, libFuzzer targets and a driver's own build of the
# shared code.
#
#   qvt_defaults(<target>)
#   qvt_test(<name> LABEL <label>... SOURCES <src>... [LIBS <lib>...])
#     (ctest runs each of its test suites as one test, <name>:<suite>; a test
#     that also carries the label tsan runs in the ThreadSanitizer tree)
#   qvt_test_library(<name> SOURCES <src>... [LIBS <lib>...])
#     (helpers that several test, benchmark or fuzz programs share, compiled
#     once into a static library that those programs link)
#   qvt_benchmark(<name> SOURCES <src>... [LIBS <lib>...])
#   qvt_fuzz(<name> SOURCES <src>... [LIBS <lib>...])
#     (built in the sanitizer tree, with clang; see qvt_fuzz_instrument)
#   qvt_precompile_test_headers(<test program>...)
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

# How many sources a unity build compiles as one.
set(QVT_UNITY_BATCH 16)
# How many sources of a test program are compiled as one: test files spend
# most of their compile reading the test framework's, Qt's and our headers,
# which a batch reads once. Sixteen at a time costs about what eight do.
set(QVT_TEST_UNITY_BATCH 8)

set(QVT_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvtTestSuites.cmake)

function(qvt_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE ${QVT_WARNINGS})
  # A library is many sources on the same headers, compiled in every tree: a
  # batch at a time, each header is read and each of its inline functions made
  # once per batch instead of once per source. A name that one source keeps
  # to itself (static, or in an unnamed namespace) must therefore not be one
  # that another source of the library keeps to itself too, and a source's
  # macros and using-directives reach the sources after it in its batch.
  if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVT_UNITY_BATCH})
    # g++ takes every source of a batch for a header, and a class of that
    # source with a member of its unnamed namespace for one that each file
    # including the header would see differently; a source is included once.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# qvt_test(<name> LABEL <labels...> SOURCES ... LIBS ... [TIMEOUT <s>]
#          [SUITE_LABELS <suite>=<label> ...]): a test program, one ctest test
# per suite, each with the LABELs; a suite named in SUITE_LABELS carries its
# further label too (a suite that checks one concern across a program's
# fixtures).
function(qvt_test name)
  if(NOT QVT_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "LABEL;SOURCES;LIBS;SUITE_LABELS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "qvt_test(${name}): every test carries a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  qvt_defaults(${name})
  _qvt_test_unity(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} QvtTestMain QvtLeakSuppressions GTest::gmock)
  # ctest lists the program's suites before it runs them (see
  # QvtTestSuites.cmake): one test per suite.
  file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake" CONTENT
"set(QVT_PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(QVT_NAME ${name})
set(QVT_LABELS \"${T_LABEL}\")
set(QVT_SUITE_LABELS \"${T_SUITE_LABELS}\")
set(QVT_TIMEOUT ${T_TIMEOUT})
set(QVT_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(QVT_PATH [==[${QVT_TEST_PATH}]==])
include([==[${QVT_TEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  if("tsan" IN_LIST T_LABEL)
    set_property(GLOBAL APPEND PROPERTY QVT_TSAN_TARGETS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY QVT_TEST_TARGETS ${name})
endfunction()

# _qvt_test_unity(<target>): compiles a test program's sources a batch at a
# time. A name that one source keeps to itself (static, or in an unnamed
# namespace), a file-scope using-directive and a macro then reach the
# sources after it in the batch; a source that must stay alone
# (one that defines something before its includes, or includes its own moc
# output) sets SKIP_UNITY_BUILD_INCLUSION. A program of one source is left
# as it is.
function(_qvt_test_unity target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp|cxx)$")
  list(LENGTH sources count)
  if(count GREATER 1)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QVT_TEST_UNITY_BATCH})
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
  target_link_libraries(${name} PRIVATE ${B_LIBS} QvtLeakSuppressions benchmark::benchmark_main)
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
  _qvt_link_closure(reached ${ARGN})
  foreach(item IN LISTS reached)
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(NOT imported AND type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
      target_compile_options(${item} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()

# _qvt_link_closure(<out> <target>...): the targets, with those they link,
# directly or through others; imported targets are listed but not followed.
function(_qvt_link_closure out)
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
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qvt_precompile_test_headers(<test program>...)
#
# The test framework's header, and for the tests on Qt's widgets Qt's most
# used headers with it, parsed once per tree instead of once per test file.
# A precompiled header serves only compiles with its own code generation:
# code on Qt is position-independent, test programs without Qt are
# position-independent executables, and a definition the header was made
# with must be made by its users too. So a program on Qt's widgets and test
# library takes the header with Qt, a program without Qt the other, and a
# program on other parts of Qt neither. Only clang's trees (the sanitizer
# trees CI builds) take them: g++ has rules of its own for when it can use
# such a header, which these are not made for.
function(qvt_precompile_test_headers)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(anchor ${CMAKE_BINARY_DIR}/QvtTestHeaders.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// The precompiled headers' own compile.\n")

  add_library(QvtTestHeaders OBJECT ${anchor})
  qvt_defaults(QvtTestHeaders)
  set_target_properties(QvtTestHeaders PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(QvtTestHeaders PRIVATE -fPIE)
  target_link_libraries(QvtTestHeaders PRIVATE GTest::gtest)
  target_precompile_headers(QvtTestHeaders PRIVATE <gtest/gtest.h>)

  add_library(QvtTestHeadersQt OBJECT ${anchor})
  qvt_defaults(QvtTestHeadersQt)
  target_link_libraries(QvtTestHeadersQt PRIVATE GTest::gtest Qt6::Widgets Qt6::Test)
  target_precompile_headers(QvtTestHeadersQt PRIVATE
    <gtest/gtest.h> <QApplication> <QCheckBox> <QLabel> <QLineEdit> <QPushButton> <QTest> <QTimer>
    <QTreeWidget> <QWidget>)

  # Without a time stamp in it, the same header makes the same file, which
  # the compiler cache then serves with the compiles that use it.
  foreach(holder QvtTestHeaders QvtTestHeadersQt)
    target_compile_options(${holder} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endforeach()

  foreach(target IN LISTS ARGN)
    _qvt_link_closure(reached ${target})
    set(qt "")
    foreach(item IN LISTS reached)
      if(item MATCHES "^Qt6?::(.*)$")
        list(APPEND qt ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT qt)
      target_precompile_headers(${target} REUSE_FROM QvtTestHeaders)
    elseif("Widgets" IN_LIST qt AND "Test" IN_LIST qt)
      target_precompile_headers(${target} REUSE_FROM QvtTestHeadersQt)
    endif()
  endforeach()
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
  # Like every library, a driver build is compiled a batch of sources at a
  # time (see qvt_defaults).
endfunction()

# qvt_localize_path_definitions(<directory>)
#
# A definition that names a file of the checkout or of its build tree (a
# test's data file, a helper program) differs from one clone to the next,
# and the compiler cache keys every compile on its definitions: set on a
# whole target, it keeps all of that target's compiles from reusing what
# another clone compiled. For every target in <directory> and below, this
# moves each such definition onto the target's own sources that use its
# name, in their text or in the headers of the checkout they include, so
# that only those are compiled anew. A definition no source names stays on
# the target. A target compiled in unity batches keeps its definitions: a
# source with definitions of its own is left out of the batches, and a batch
# compiled anew costs about what that one source would.
function(qvt_localize_path_definitions directory)
  _qvt_targets_below(targets ${directory})
  foreach(target IN LISTS targets)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT definitions OR unity)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(kept "")
    foreach(definition IN LISTS definitions)
      if(NOT definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
        list(APPEND kept "${definition}")
        continue()
      endif()
      set(name ${CMAKE_MATCH_1})
      set(value "${CMAKE_MATCH_2}")
      string(FIND "${value}" "${CMAKE_SOURCE_DIR}" in_sources)
      string(FIND "${value}" "${CMAKE_BINARY_DIR}" in_binaries)
      string(FIND "${value}" "$<TARGET_FILE" of_target)
      if(in_sources EQUAL -1 AND in_binaries EQUAL -1 AND of_target EQUAL -1)
        list(APPEND kept "${definition}")
        continue()
      endif()
      set(users "")
      foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(c|cc|cpp)$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
        _qvt_file_names(found ${path} ${name})
        if(found)
          list(APPEND users ${path})
        endif()
      endforeach()
      if(NOT users)
        list(APPEND kept "${definition}")
        continue()
      endif()
      set_property(SOURCE ${users} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
        "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,${target}>:${definition}>")
    endforeach()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
  endforeach()
endfunction()

function(_qvt_targets_below out directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _qvt_targets_below(below ${subdirectory})
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# _qvt_file_names(<out> <file> <name>): whether <file> or a header of the
# checkout it includes (by a quoted path) spells <name>.
function(_qvt_file_names out file name)
  set(pending ${file})
  set(seen "")
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    get_property(read GLOBAL PROPERTY "QVT_TEXT_READ:${file}" SET)
    if(NOT read)
      file(READ ${file} text)
      string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^\"]+\"" lines "${text}")
      get_filename_component(here ${file} DIRECTORY)
      set(includes "")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^.*\"([^\"]+)\"$" "\\1" included "${line}")
        foreach(base ${here} ${CMAKE_SOURCE_DIR})
          if(EXISTS ${base}/${included})
            cmake_path(ABSOLUTE_PATH included BASE_DIRECTORY ${base} NORMALIZE OUTPUT_VARIABLE included)
            list(APPEND includes ${included})
            break()
          endif()
        endforeach()
      endforeach()
      set_property(GLOBAL PROPERTY "QVT_TEXT_READ:${file}" TRUE)
      set_property(GLOBAL PROPERTY "QVT_TEXT:${file}" "${text}")
      set_property(GLOBAL PROPERTY "QVT_INCLUDES:${file}" "${includes}")
    endif()
    get_property(text GLOBAL PROPERTY "QVT_TEXT:${file}")
    string(FIND "${text}" "${name}" at)
    if(NOT at EQUAL -1)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_property(includes GLOBAL PROPERTY "QVT_INCLUDES:${file}")
    list(APPEND pending ${includes})
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()
