# Queue message files: the writer helpers both programs use to publish them,
# and the claim, rewrite and delete steps of their readers.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/claimed_file_deletes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commit_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flush_together.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crc32c.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal_recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_file_claim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_file_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skip_queue.cpp
)

zint_add_gtest(common_queue_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/claimed_file_deletes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/commit_group_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/journal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/queue_file_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_schedule_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skip_queue_test.cpp
  LIBS zint_common)
