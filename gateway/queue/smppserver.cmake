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
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_submit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_accounts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_delivery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_fuzz_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_session_test.cpp
  LIBS "$<LINK_GROUP:RESCAN,gw_queue,gw_inbound>" lurvin_engine)
target_compile_definitions(gw_smppserver_test PRIVATE
  SMPP_SERVER_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/smpp_server_fuzz_corpus")

# libFuzzer harness of the server's PDU handling: the engine's server side
# and the gateway's session, login and submission code on one connection.
# For coverage inside every layer, configure the fuzz build with
# CMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined".
# Run: fuzz_smpp_server -close_fd_mask=2 gateway/queue/smpp_server_fuzz_corpus
if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_smpp_server
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_smpp_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_server_fuzz_session.cpp)
  target_link_libraries(fuzz_smpp_server PRIVATE
    "$<LINK_GROUP:RESCAN,gw_queue,gw_inbound>" lurvin_engine)
  target_compile_options(fuzz_smpp_server PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_smpp_server PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
