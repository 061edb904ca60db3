# The relay's run-time services: directories, ids and unique files, small
# text routines, the cached settings getters, counters, the transaction log
# and the per-account SMS log, and route error state.
target_sources(relay_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/directories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unique_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/getters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/counters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transaction_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route_errors.cpp
)

zint_add_gtest(relay_services_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/services_test.cpp
  LIBS relay_core)

# Counters and logs in a process of their own: they hold process-wide files.
zint_add_gtest(relay_counters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/counters_test.cpp
  LIBS relay_core gw_core)

# The year switch of the counters, with the clock of libfaketime (Debian
# faketime) started two seconds before a new year.
add_test(NAME relay_counters_year_switch
  COMMAND faketime -f "@2023-12-31 23:59:58"
    $<TARGET_FILE:relay_counters_test> --gtest_filter=*YearSwitch*)
