# The embedded web assets: tools/embed_assets.cpp turns a web build folder into a generated source holding its
# asset table (brotli-compressed entries and the script hash). kivo_core embeds the web UI's build (ui/dist);
# when the web UI has not been built, a small placeholder page, so the native build never needs npm.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

target_link_libraries(kivo_core PUBLIC PkgConfig::BROTLI)

add_executable(kivo_embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_compile_options(kivo_embed_assets PRIVATE ${KIVO_WARNINGS})
target_link_libraries(kivo_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::GLIB)

# kivo_embed_assets(<target> SOURCE_DIR <dir> FUNCTION <namespace::name> OUTPUT <file>): adds to <target> a
# generated source defining `const kivo::AssetTable& <namespace::name>()` with every file under <dir>.
function(kivo_embed_assets target)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;FUNCTION;OUTPUT" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${ARG_SOURCE_DIR}/*)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND kivo_embed_assets --input ${ARG_SOURCE_DIR} --output ${ARG_OUTPUT} --function ${ARG_FUNCTION}
    DEPENDS kivo_embed_assets ${files}
    COMMENT "Embedding the web assets of ${ARG_SOURCE_DIR}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()

set(KIVO_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH "The web UI's build folder that kivo embeds")
# Globbed even while absent, so that a web build made later re-runs the configuration and is picked up.
file(GLOB KIVO_UI_DIST_FILES CONFIGURE_DEPENDS ${KIVO_UI_DIST}/*)
if(EXISTS ${KIVO_UI_DIST}/index.html)
  set(KIVO_EMBEDDED_UI ${KIVO_UI_DIST})
else()
  set(KIVO_EMBEDDED_UI ${CMAKE_SOURCE_DIR}/tools/placeholder-ui)
  message(STATUS "kivo: ${KIVO_UI_DIST} has no web build; embedding the placeholder page")
endif()
kivo_embed_assets(kivo_core SOURCE_DIR ${KIVO_EMBEDDED_UI} FUNCTION kivo::embedded_assets
                  OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
