# Desktop control: screenshot encoding with libpng (kivo_core).
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(kivo_core PUBLIC PkgConfig::PNG)
# The per-pixel loops of a screenshot (colour conversion, resampling) are vectorised with epilogues too,
# which -O2's cost model alone does not allow.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/desktop/image_resize.cpp
                            PROPERTIES COMPILE_OPTIONS -fvect-cost-model=dynamic)
