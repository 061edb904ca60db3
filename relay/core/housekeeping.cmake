# The relay's hourly and per-minute housekeeping over its message store,
# logs and queues.
target_sources(relay_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/retention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_scans.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_retry.cpp
)

zint_add_gtest(relay_housekeeping_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/housekeeping_test.cpp
  LIBS relay_core)
