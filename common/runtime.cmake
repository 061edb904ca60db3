# Run-time services both programs share: the stop flag and shared-memory
# block, the bind address of listeners, outgoing sockets and their graceful
# close, dotted addresses, address patterns and allow-lists, bounded
# appending, directory paths, the open that waits for another holder, and
# the ageing of dated log files, and the run-time binder of the product
# libraries, and the reader of HTTP responses; the thread registry, the
# debug-log engine, the settings-table engine, the shutdown wait and alerts;
# the acceptor threads of listening sockets and the server side of TLS; the
# outside image tools (identify, convert).
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/process_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sockets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_routines.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_retention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bind_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shutdown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssl_accept.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_tools.cpp
)

zint_add_gtest(common_runtime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sockets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ip_lists_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_routines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_retention_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bind_address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_response_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shutdown_test.cpp
  LIBS zint_common)

# The thread registry and the debug log each in a process of their own: both
# hold process-wide state (the busy counter, the console buffer).
zint_add_gtest(common_thread_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_registry_test.cpp LIBS zint_common)
zint_add_gtest(common_debug_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_log_test.cpp LIBS zint_common)

# SendData and the binder of the product libraries against the real
# libferlo.so beside the test, and (library_binding_missing_test) beside the incomplete test build
# of it (libs/ferlo).
zint_add_gtest(common_send_data_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_data_test.cpp LIBS zint_common)
add_dependencies(common_send_data_test ferlo)

zint_add_gtest(library_binding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_binding_test.cpp LIBS zint_common)
add_dependencies(library_binding_test ferlo odrel)

zint_add_gtest(library_binding_missing_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/library_binding_missing_test.cpp LIBS zint_common)
set_target_properties(library_binding_missing_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/ferlo-missing)
add_dependencies(library_binding_missing_test ferlo_missing)
