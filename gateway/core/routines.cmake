# Shared file, text and socket routines of the gateway.
target_sources(gw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/routines.cpp)

zint_add_gtest(routines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/routines_test.cpp LIBS gw_core)
add_dependencies(routines_test ferlo)
