# The selection popover on the real kivo under Xvfb, on a GTK program with two windows, Tk text boxes, xterm
# and a chromium textarea, with a clipboard manager (the web UI embedded: KIVO_E2E_UI, from desktop_e2e.cmake).
add_test(NAME desktop.popover_programs
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/popover_programs_test.sh $<TARGET_FILE:kivo>
                 $<TARGET_FILE:kivo-fake-backend> ${CMAKE_BINARY_DIR}/screenshots/e2e ${KIVO_E2E_UI})
set_tests_properties(desktop.popover_programs PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)
