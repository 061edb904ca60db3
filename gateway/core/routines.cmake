# Shared file, text and socket routines of the gateway.
target_sources(gw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/routines.cpp)
