# Run-time binding of the optional product libraries (vadrin, ferlo, odrel).
target_sources(gw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/library_binding.cpp)
