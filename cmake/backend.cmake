# The backend subsystem: the HTTP client (libcurl), token sealing (libsodium), the Secret Service key store
# (libsecret, in kivo_gtk) and the fake backend of the tests (cpp-httplib; SQLite for the file that keeps
# the local backend's data from run to run).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(kivo_core PUBLIC PkgConfig::CURL PkgConfig::SODIUM)

# The targets below are made after this file is read: link them at the end of the directory.
function(kivo_backend_link_late)
  if(TARGET kivo_gtk)
    pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
    target_link_libraries(kivo_gtk PUBLIC PkgConfig::LIBSECRET)
  endif()
  if(TARGET kivo_test_support)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
    target_link_libraries(kivo_test_support PUBLIC PkgConfig::HTTPLIB PkgConfig::SQLITE3)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kivo_backend_link_late)
