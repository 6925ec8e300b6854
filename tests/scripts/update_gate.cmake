# The update gate on the real kivo under Xvfb: needs a build with the updater's test overrides (the presets
# that build the tests have them) and the web UI embedded (KIVO_E2E_UI, from desktop_e2e.cmake).
if(KIVO_UPDATER_TEST_OVERRIDES)
  add_test(NAME desktop.update_gate
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/update_gate_test.sh $<TARGET_FILE:kivo>
                   $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
  set_tests_properties(desktop.update_gate PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)
endif()
