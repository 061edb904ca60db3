# The send cycle and the connection thread frame, HTTP SMSC connections and
# the SDK link's virtual SMSC.
target_sources(gw_queue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_smsc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_smsc_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdk_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_cycle.cpp
)

zint_add_gtest(gw_sendcycle_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/queue_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http_smsc_request_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/send_cycle_test.cpp
  LIBS gw_queue)
