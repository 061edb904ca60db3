# The accept side of the gateway's TCP servers: the acceptor threads of a
# listening socket and the server side of a TLS session on an accepted one.
target_sources(gw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ssl_accept.cpp
)

zint_add_gtest(gw_listener_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/connection_listener_test.cpp
  LIBS gw_core)
