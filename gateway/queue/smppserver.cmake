# The gateway's own SMPP server: listeners, sessions, submissions into the
# queue and delivery to receiver binds; part of the queue subsystem's library.
target_sources(gw_queue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server_accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server_delivery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server_submit.cpp
)

# Unit tests; the replay of the fuzz corpus runs the real SMPP engine
# (lurvin_engine, linked in) against the server on a socket pair.
zint_add_gtest(gw_smppserver_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/queue_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_split_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,gw_queue,gw_inbound>" lurvin_engine)
