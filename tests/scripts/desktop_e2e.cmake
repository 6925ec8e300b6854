# Whole-program tests of kivo's windows under Xvfb with openbox, against kivo-fake-backend; they read the
# pages through WebKitGTK's remote inspector (Node) and save screenshots in build/<preset>/screenshots/e2e.
# They need the web UI embedded: a build that embeds the placeholder page skips them.
if(KIVO_EMBEDDED_UI STREQUAL KIVO_UI_DIST)
  set(KIVO_E2E_UI ${KIVO_UI_DIST})
else()
  set(KIVO_E2E_UI placeholder)
endif()

add_test(NAME desktop.theme_from_settings
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/theme_test.sh $<TARGET_FILE:kivo>
                 $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
set_tests_properties(desktop.theme_from_settings PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

add_test(NAME desktop.agent_run
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/agent_run_test.sh $<TARGET_FILE:kivo>
                 $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
set_tests_properties(desktop.agent_run PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

add_test(NAME desktop.orb
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/orb_test.sh $<TARGET_FILE:kivo>
                 $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
set_tests_properties(desktop.orb PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

add_test(NAME desktop.run_script
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/run_script_test.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                 ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
set_tests_properties(desktop.run_script PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)
