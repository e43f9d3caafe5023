# Run after a test binary is linked (cmake -P): lists its GoogleTest cases and writes the ctest
# tests that run them. Cases of one suite share a process, up to kGroup at a time, because
# starting a sanitizer binary costs a third of a second of a core, more than most cases. A case
# named in WAITING is a test of its own in the "waits" resource, started first.
#
# In: TEST_BINARY, TEST_FILE (written), TARGET, LABEL, WORKING_DIR, WAITING (names joined by ':').
cmake_minimum_required(VERSION 3.25)
set(kGroup 10)

execute_process(COMMAND "${TEST_BINARY}" --gtest_list_tests
                OUTPUT_VARIABLE _listing RESULT_VARIABLE _rc ERROR_VARIABLE _err TIMEOUT 60)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TEST_BINARY} --gtest_list_tests failed (${_rc}): ${_err}")
endif()

string(REPLACE ":" ";" _waiting "${WAITING}")
string(REPLACE ";" "\\;" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")

set(_suites "")
set(_suite "")
foreach(_line IN LISTS _lines)
  # Parameter notes follow a "#": "  Case/0  # GetParam() = ...".
  string(REGEX REPLACE " *#.*$" "" _line "${_line}")
  if(_line STREQUAL "")
    continue()
  endif()
  if(NOT _line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" _suite "${_line}")
    list(APPEND _suites "${_suite}")
    set(_cases_${_suite} "")
    continue()
  endif()
  string(STRIP "${_line}" _case)
  if(_suite MATCHES "(^|/)DISABLED_" OR _case MATCHES "^DISABLED_")
    continue()
  endif()
  list(APPEND _cases_${_suite} "${_suite}.${_case}")
endforeach()

set(_out "")
# A function, not a macro: its arguments are read once, so the expression keeps its backslashes.
function(_acars_add name filter group)
  string(APPEND _out "add_test([==[${name}]==] [==[${TEST_BINARY}]==] [==[--gtest_filter=${filter}]==])\n")
  string(APPEND _out "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${LABEL}]==] "
                     "WORKING_DIRECTORY [==[${WORKING_DIR}]==] ${group})\n")
  set(_out "${_out}" PARENT_SCOPE)
endfunction()
set(_skipped [==[SKIP_REGULAR_EXPRESSION [=[\[  SKIPPED \]]=]]==])

foreach(_suite IN LISTS _suites)
  set(_batch "")
  set(_batches "")
  set(_n 0)
  foreach(_name IN LISTS _cases_${_suite})
    if(_name IN_LIST _waiting)
      _acars_add("${_name}" "${_name}"
                 "RESOURCE_GROUPS waits:1 COST 1000 ${_skipped}")
      continue()
    endif()
    list(APPEND _batch "${_name}")
    math(EXPR _n "${_n} + 1")
    if(_n EQUAL kGroup)
      list(JOIN _batch ":" _joined)
      list(APPEND _batches "${_joined}")
      set(_batch "")
      set(_n 0)
    endif()
  endforeach()
  if(_batch)
    list(JOIN _batch ":" _joined)
    list(APPEND _batches "${_joined}")
  endif()
  list(LENGTH _batches _count)
  set(_i 0)
  foreach(_filter IN LISTS _batches)
    math(EXPR _i "${_i} + 1")
    if(NOT _filter MATCHES ":")
      # One case alone keeps its own name, and tells when it skipped.
      _acars_add("${_filter}" "${_filter}"
                 "RESOURCE_GROUPS cpu:1 ${_skipped}")
    elseif(_count EQUAL 1)
      _acars_add("${_suite}.*" "${_filter}" "RESOURCE_GROUPS cpu:1 TIMEOUT 900")
    else()
      _acars_add("${_suite}.*[${_i}]" "${_filter}" "RESOURCE_GROUPS cpu:1 TIMEOUT 900")
    endif()
  endforeach()
endforeach()

file(WRITE "${TEST_FILE}" "${_out}")
