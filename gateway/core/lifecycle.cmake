# Start-up, supervisor loop and shutdown of orviks: process state, global
# settings, heap and thread registry, debug and exception logs. The orviks
# executable itself (main.cpp) is made in gateway/CMakeLists.txt.
target_sources(gw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bind_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exception_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/receive_flags.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_registry.cpp
)

zint_add_gtest(gw_core_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bind_address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/debug_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exception_log_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/supervisor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_registry_test.cpp
  LIBS gw_core)
