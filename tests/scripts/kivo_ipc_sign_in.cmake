# Google sign-in through kivo-ipc against kivo-fake-backend.
add_test(NAME kivo_ipc.sign_in
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_ipc_sign_in_test.sh $<TARGET_FILE:kivo-ipc>
                 $<TARGET_FILE:kivo-fake-backend>)
