# kivo-ipc driven through standard input.
add_test(NAME kivo_ipc.lines COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_ipc_test.sh $<TARGET_FILE:kivo-ipc>)
