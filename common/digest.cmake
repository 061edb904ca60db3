# MD5 and base64, shared by both programs.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/md5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
)

zint_add_gtest(common_digest_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp
  LIBS zint_common)
