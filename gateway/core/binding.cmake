# Run-time binding of the optional product libraries (vadrin, ferlo, odrel).
target_sources(gw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/library_binding.cpp)

# The gateway binds libferlo.so at run time: build it with the core so it
# lands beside the programs.
add_dependencies(gw_core ferlo)

zint_add_gtest(library_binding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_binding_test.cpp LIBS gw_core)
add_dependencies(library_binding_test ferlo)

# Runs beside the incomplete test build of libferlo.so (libs/ferlo).
zint_add_gtest(library_binding_missing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_binding_missing_test.cpp LIBS gw_core)
set_target_properties(library_binding_missing_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ferlo-missing)
add_dependencies(library_binding_missing_test ferlo_missing)
