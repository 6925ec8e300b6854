# An agent run through kivo-ipc against kivo-fake-backend with a scripted model.
add_test(NAME kivo_ipc.agent
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_ipc_agent_test.sh $<TARGET_FILE:kivo-ipc>
                 $<TARGET_FILE:kivo-fake-backend>)
