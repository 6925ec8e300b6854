# The GTK shell's tests: the test page's asset table for test_shell_gtk, and a screenshot of kivo's main
# window under Xvfb (saved as build/<preset>/screenshots/main-window.png).
if(TARGET test_shell_gtk)
  kivo_embed_assets(test_shell_gtk SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/shell_gtk/page
                    FUNCTION kivo::testing::test_page_assets
                    OUTPUT ${CMAKE_BINARY_DIR}/generated/test_page_assets.cpp)
endif()

add_test(NAME shell_gtk.main_window_screenshot
         COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/main_window_screenshot.sh $<TARGET_FILE:kivo>
                 ${CMAKE_BINARY_DIR}/screenshots/main-window.png)
set_tests_properties(shell_gtk.main_window_screenshot PROPERTIES TIMEOUT 120)
