# Text and character-set conversion: UTF-8, GSM 7-bit, UCS-2, code pages;
# the elements of SMS user data headers.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gsm7.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ucs2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/charsets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wap_push.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_message_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sar_join.cpp
)

# The septet tests ask node (tools/node, npm install there) and the code-page
# tests /usr/bin/python3 for independent answers.
zint_add_gtest(common_text_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/gsm7_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_convert_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/code_pages_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/charsets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/udh_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wap_push_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/long_message_split_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sar_join_test.cpp
  LIBS zint_common)
target_compile_definitions(common_text_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_gsm7
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_gsm7.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gsm7.cpp
    ${CMAKE_CURRENT_LIST_DIR}/utf8.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ucs2.cpp)
  target_include_directories(fuzz_gsm7 PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(fuzz_gsm7 PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_gsm7 PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
