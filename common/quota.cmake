# Message quota and credit files of user accounts (both programs count and
# charge with them).
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/quota_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_quota.cpp
)

zint_add_gtest(common_quota_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/quota_files_test.cpp
  LIBS zint_common)
