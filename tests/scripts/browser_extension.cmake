# The browser extension in Debian's Chromium (on a private Xvfb, loaded from extension/dist/unpacked)
# against the bridge of kivo-ipc, over local test pages. scripts/test builds the extension before ctest;
# without its build (or without node) the test is skipped.
find_program(KIVO_NODE node)
if(KIVO_NODE)
  add_test(NAME browser.extension COMMAND ${KIVO_NODE} ${CMAKE_SOURCE_DIR}/extension/e2e/run.mjs $<TARGET_FILE:kivo-ipc>)
  set_tests_properties(browser.extension PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
