# The token key in a real Secret Service: gnome-keyring inside a private session bus.
if(TARGET test_backend_linux)
  add_test(NAME keyring_session
           COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/keyring_session.sh $<TARGET_FILE:test_backend_linux>)
  set_tests_properties(keyring_session PROPERTIES TIMEOUT 60)
endif()
