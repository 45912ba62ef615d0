# Included by ctest (TEST_INCLUDE_FILES): registers one test per case of a job the test
# machine runs case by case, each reading its outcome from the results folder. The cases are
# listed here on the host, from the same x86_64 program and filter the machine uses.
#
# Set before including: VM_JOB, VM_PROGRAM, VM_FILTER, VM_ARGS (the job's arguments),
# VM_READER, VM_RESULTS, VM_TEST_PREFIX, VM_FIXTURE, VM_LABEL.
if(NOT EXISTS "${VM_PROGRAM}")
  add_test("${VM_TEST_PREFIX}${VM_JOB}.unlisted" sh -c
           "echo 'cannot list the cases of ${VM_PROGRAM}: it is not built' >&2; exit 1")
  set_tests_properties("${VM_TEST_PREFIX}${VM_JOB}.unlisted" PROPERTIES LABELS "${VM_LABEL}")
  return()
endif()
execute_process(COMMAND "${VM_PROGRAM}" --gtest_list_tests "--gtest_filter=${VM_FILTER}" ${VM_ARGS}
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  string(REPLACE "'" "" errors "${errors}")
  add_test("${VM_TEST_PREFIX}${VM_JOB}.unlisted" sh -c
           "echo 'cannot list the cases of ${VM_PROGRAM} (${rc}): ${errors}' >&2; exit 1")
  set_tests_properties("${VM_TEST_PREFIX}${VM_JOB}.unlisted" PROPERTIES LABELS "${VM_LABEL}")
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    set(name "${suite}${CMAKE_MATCH_1}")
    set(test "${VM_TEST_PREFIX}${VM_JOB}.${name}")
    add_test("${test}" "${VM_READER}" "${VM_RESULTS}" "${VM_JOB}" "${name}")
    set_tests_properties("${test}" PROPERTIES LABELS "${VM_LABEL}"
                         FIXTURES_REQUIRED "${VM_FIXTURE}" SKIP_RETURN_CODE 77 TIMEOUT 60)
  elseif(line MATCHES "^([^ ]+\\.)")
    set(suite "${CMAKE_MATCH_1}")
  endif()
endforeach()
