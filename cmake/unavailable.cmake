# probe_unavailable(<group> <missing>...)
#
# Registers <group>.unavailable in place of a test group whose tools are missing: it is skipped,
# and fails under CI=true, so that a group never stops running quietly.
function(probe_unavailable group)
  list(JOIN ARGN " " missing)
  message(STATUS "${group} tests unavailable, missing: ${missing}")
  add_test(NAME ${group}.unavailable
           COMMAND sh -c "echo '${group} tests unavailable, missing: ${missing}' >&2; \
[ \"$CI\" = true ] && exit 1; exit 77")
  set_tests_properties(${group}.unavailable PROPERTIES LABELS ${group} SKIP_RETURN_CODE 77)
endfunction()
