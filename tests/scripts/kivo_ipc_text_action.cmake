# Text actions through kivo-ipc against kivo-fake-backend with a scripted streamed model.
add_test(NAME kivo_ipc.text_action
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_ipc_text_action_test.sh $<TARGET_FILE:kivo-ipc>
                 $<TARGET_FILE:kivo-fake-backend>)
