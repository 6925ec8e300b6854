# The meeting commands through kivo-ipc: the record toggle, then the folder it leaves listed, read,
# revealed and deleted; a recording transcribed and summarised against kivo-fake-backend.
add_test(NAME kivo_ipc.meetings
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_ipc_meetings_test.sh $<TARGET_FILE:kivo-ipc>
                 $<TARGET_FILE:kivo-fake-backend>)
