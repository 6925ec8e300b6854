# The check that ends scripts/test: no process the run started may outlive it.
add_test(NAME scripts.leftover_processes COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/leftover_processes_test.sh)
set_tests_properties(scripts.leftover_processes PROPERTIES TIMEOUT 60)
