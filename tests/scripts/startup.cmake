# kivo as a whole program under Xvfb with a private session bus and a fake notification-area host.
add_test(NAME startup.whole_program COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/startup_test.sh $<TARGET_FILE:kivo>)
set_tests_properties(startup.whole_program PROPERTIES TIMEOUT 180)
