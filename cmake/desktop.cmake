# Desktop control: screenshot encoding with libpng (kivo_core), and kivo_x11, the X11 side of the platform
# seam (src/platform/linux/x11_*: XTEST input, the CLIPBOARD selection, the active window's program, screen
# capture through RandR and XShm). kivo_gtk carries kivo_x11 to the program and the *linux* tests; kivo-ipc
# links it alone, without the GTK shell.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(kivo_core PUBLIC PkgConfig::PNG)
# The per-pixel loops of a screenshot (colour conversion, resampling) are vectorised with epilogues too,
# which -O2's cost model alone does not allow.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/desktop/image_resize.cpp
                            ${CMAKE_SOURCE_DIR}/src/platform/linux/x11_capture.cpp
                            PROPERTIES COMPILE_OPTIONS -fvect-cost-model=dynamic)

pkg_check_modules(KIVO_X11 REQUIRED IMPORTED_TARGET x11 xtst xext xrandr xres xkbcommon)
file(GLOB KIVO_X11_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/x11_*.cpp)
add_library(kivo_x11 STATIC ${KIVO_X11_SOURCES})
target_compile_options(kivo_x11 PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_x11 PUBLIC kivo_core PkgConfig::KIVO_X11)

# The targets below are made after this file is read: link them at the end of the directory.
function(kivo_desktop_link_late)
  if(TARGET kivo_gtk)
    target_link_libraries(kivo_gtk PUBLIC kivo_x11)
  endif()
  if(TARGET kivo-ipc)
    target_link_libraries(kivo-ipc PRIVATE kivo_x11)
  endif()
  foreach(bench IN ITEMS bench_screen_capture_linux bench_desktop_step_linux bench_typing_linux)
    if(TARGET ${bench})
      target_compile_definitions(${bench} PRIVATE KIVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kivo_desktop_link_late)
