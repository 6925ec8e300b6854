# The folders of src/ form layers: nothing includes a folder above its own (src/layers.txt).
add_test(NAME scripts.layers COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/layers_test.sh ${CMAKE_SOURCE_DIR}/src)
set_tests_properties(scripts.layers PROPERTIES TIMEOUT 60)
