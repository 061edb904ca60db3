# The relay's HTTP plumbing on the shared readers and client of common/: the
# bind address, the request reader with pipelining and chunked bodies, the
# allow-lists, the three keep-alive pools and HttpReceiveContent.
target_sources(relay_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/allow_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
)

# The tests ask curl, nc, /usr/bin/python3, openssl (s_server, s_client)
# and tinyproxy (Debian packages), and talk to tools/http_test_server.py.
zint_add_gtest(relay_http_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/http_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/allow_lists_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp
  LIBS relay_core)
target_compile_definitions(relay_http_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(relay_http_test ferlo)
