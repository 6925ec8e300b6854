# The GTK 3 + WebKitGTK shell (src/shell/gtk): windows and web views, the tray, notifications and X11 hotkeys.
pkg_check_modules(KIVO_SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1
                  libnotify x11)

# kivo_gtk is made after this file is read: link it at the end of the directory.
function(kivo_shell_gtk_link_late)
  if(TARGET kivo_gtk)
    target_link_libraries(kivo_gtk PUBLIC PkgConfig::KIVO_SHELL_GTK)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kivo_shell_gtk_link_late)
