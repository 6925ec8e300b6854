# The update gate on the real kivo under Xvfb, with the web UI embedded (KIVO_E2E_UI, from
# desktop_e2e.cmake). It runs kivo-test-updater: kivo built with an updater that reads a test key and
# allows plain http from its environment, which the kivo executable never does (checked below).
if(TARGET kivo_gtk)
  add_executable(kivo-test-updater ${CMAKE_SOURCE_DIR}/tests/scripts/kivo_test_updater.cpp)
  target_compile_options(kivo-test-updater PRIVATE ${KIVO_WARNINGS})
  target_link_libraries(kivo-test-updater PRIVATE kivo_gtk)

  add_test(NAME desktop.update_gate
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/update_gate_test.sh $<TARGET_FILE:kivo-test-updater>
                   $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
  set_tests_properties(desktop.update_gate PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

  add_test(NAME update.kivo_has_no_test_overrides
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/no_test_overrides_test.sh $<TARGET_FILE:kivo>
                   $<TARGET_FILE:kivo-test-updater>)
  set_tests_properties(update.kivo_has_no_test_overrides PROPERTIES TIMEOUT 60)
endif()
