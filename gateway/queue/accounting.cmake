# Account quotas and credit, accounting callbacks, bulk jobs and the delay
# queue: part of the queue subsystem's library.
target_sources(gw_queue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/quotas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accounting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bulk_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delay_queue.cpp
)

# The accounting tests talk to tools/accounting_server.py on loopback.
zint_add_gtest(gw_accounting_test
  SOURCES
    ${PROJECT_SOURCE_DIR}/gateway/core/services_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quotas_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/accounting_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bulk_queue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/delay_queue_test.cpp
  LIBS gw_queue)
target_compile_definitions(gw_accounting_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
