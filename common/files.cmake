# File formats and file routines both programs share: day counter files,
# operator alert mail files, directory tree removal, the gateway's inbound and
# account queue directories.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/alert_mail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/day_counter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unique_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/counter_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daily_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_dirs.cpp
)

zint_add_gtest(common_files_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/alert_mail_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/day_counter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/directory_tree_test.cpp
  LIBS zint_common)
