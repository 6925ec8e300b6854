# The browser extension in Debian's Chromium (on a private Xvfb, loaded from extension/dist/unpacked)
# against the bridge of kivo-ipc, over local test pages, and an agent run driving it through the browser
# operator. scripts/test builds the extension before ctest; without its build (or without node) the tests
# are skipped.
find_program(KIVO_NODE node)
if(KIVO_NODE)
  add_test(NAME browser.extension COMMAND ${KIVO_NODE} ${CMAKE_SOURCE_DIR}/extension/e2e/run.mjs $<TARGET_FILE:kivo-ipc>)
  set_tests_properties(browser.extension PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  # An agent run whose model hands a web task to the browser operator, which fills and sends a local form
  # through the extension and reports the confirmation.
  add_test(NAME browser.operator COMMAND ${KIVO_NODE} ${CMAKE_SOURCE_DIR}/extension/e2e/operator.mjs
                                         $<TARGET_FILE:kivo-ipc> $<TARGET_FILE:kivo-fake-backend>)
  set_tests_properties(browser.operator PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
