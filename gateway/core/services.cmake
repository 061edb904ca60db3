# Core services of the gateway: queue and data directories, unique file
# names, connection tables, statistics, message logs, alerts, retention and
# pacing.
target_sources(gw_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_logs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pacing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_activity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/statistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unique_id.cpp
)

zint_add_gtest(gw_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/services_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alerts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/connection_tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/directories_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_logs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pacing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queue_activity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retention_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/statistics_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unique_id_test.cpp
  LIBS gw_core)
