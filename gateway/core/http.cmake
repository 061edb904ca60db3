# Sockets, IP address lists and the HTTP client of the gateway.
target_sources(gw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sockets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_alive_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
)

# The client tests talk to tools/http_test_server.py (and openssl s_server
# behind it) on loopback.
zint_add_gtest(gw_http_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sockets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ip_lists_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_response_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS gw_core)
target_compile_definitions(gw_http_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(gw_http_test ferlo)

# Runs from a folder without libferlo.so: https URLs must fail.
zint_add_gtest(gw_http_no_ssl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_no_ssl_test.cpp LIBS gw_core)
set_target_properties(gw_http_no_ssl_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/http-no-ferlo)
