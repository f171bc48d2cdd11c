# Run by ctest before the tests (a test include file of qvt_test): registers
# one test program's cases, one ctest test per test suite, named
# <program>:<suite> and run as `<program> --gtest_filter=<suite>.*`.
#
# A suite's cases share one process: under the sanitizers starting a test
# program costs a third of a second of CPU (its libraries, its static
# objects, the leak check at exit), more than most cases themselves.
#
# Set by the including file:
#   QVT_PROGRAM   the test program
#   QVT_NAME      its target name
#   QVT_LABELS    its ctest labels
#   QVT_SUITE_LABELS  "<suite>=<label>" entries: a further label of one suite
#   QVT_TIMEOUT   the time one case is allowed
#   QVT_WORKDIR   where it runs
#   QVT_PATH      a folder the tests find first on their PATH, or empty

if(NOT EXISTS "${QVT_PROGRAM}")
  # Not built in this tree (e.g. a program the ThreadSanitizer tree skips):
  # a test that fails if run, as ctest does for any missing program.
  add_test("${QVT_NAME}_NOT_BUILT" "${QVT_NAME}_NOT_BUILT")
  return()
endif()

# The program's suites and how many cases each holds, listed again only when
# the program or this script is newer than the list.
set(list_file "${QVT_PROGRAM}.suites")
if(NOT EXISTS "${list_file}" OR "${QVT_PROGRAM}" IS_NEWER_THAN "${list_file}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND "${QVT_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${QVT_WORKDIR}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${QVT_PROGRAM} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  # Suites start in the first column and end with a dot; their cases are
  # indented below them. Typed and parameterised tests add "  # ..." notes.
  set(suites "")
  set(suite "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(next "${CMAKE_MATCH_1}")
      if(suite AND count GREATER 0 AND NOT suite MATCHES "^DISABLED_")
        list(APPEND suites "${suite}=${count}")
      endif()
      set(suite "${next}")
      set(count 0)
    elseif(line MATCHES "^  [^ ]" AND NOT line MATCHES "^  DISABLED_")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(suite AND count GREATER 0 AND NOT suite MATCHES "^DISABLED_")
    list(APPEND suites "${suite}=${count}")
  endif()
  string(REPLACE ";" "\n" suites "${suites}")
  file(WRITE "${list_file}" "${suites}\n")
endif()

file(STRINGS "${list_file}" suites)
foreach(entry IN LISTS suites)
  string(REGEX MATCH "^(.*)=([0-9]+)$" entry "${entry}")
  set(suite "${CMAKE_MATCH_1}")
  # A suite is allowed what its cases together were, up to twenty minutes (or
  # one case's own allowance, where that is longer).
  math(EXPR timeout "${QVT_TIMEOUT} * ${CMAKE_MATCH_2}")
  set(limit 1200)
  if(QVT_TIMEOUT GREATER limit)
    set(limit ${QVT_TIMEOUT})
  endif()
  if(timeout GREATER limit)
    set(timeout ${limit})
  endif()
  set(test "${QVT_NAME}:${suite}")
  set(labels ${QVT_LABELS})
  foreach(suite_label IN LISTS QVT_SUITE_LABELS)
    if(suite_label MATCHES "^${suite}=(.+)$")
      list(APPEND labels "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  add_test("${test}" "${QVT_PROGRAM}" "--gtest_filter=${suite}.*")
  set_tests_properties("${test}" PROPERTIES
    LABELS "${labels}" TIMEOUT ${timeout} WORKING_DIRECTORY "${QVT_WORKDIR}")
  if(QVT_PATH)
    set_tests_properties("${test}" PROPERTIES
      ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${QVT_PATH}")
  endif()
endforeach()
