# WAP push: WSP header encoding and the push PDU builder. Included by this
# folder's CMakeLists.txt, after gw_wap (the compilers) is defined.
add_library(gw_wap_push STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wsp_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/push_pdu.cpp
)
target_include_directories(gw_wap_push PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gw_wap_push PUBLIC gw_wap brindo zint_common)

# The tshark test needs text2pcap and tshark (Debian package tshark).
zint_add_gtest(gw_wap_push_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsp_headers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_headers_fuzz_check.cpp
  LIBS gw_wap_push zint_common)
target_compile_definitions(gw_wap_push_test PRIVATE
  ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZINT_WAP_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus")

# The push builder's tests ask tshark (with text2pcap) and openssl dgst.
zint_add_gtest(gw_wap_push_pdu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/push_pdu_test.cpp
  LIBS gw_wap_push gw_wap brindo pradlo zint_common)
target_compile_definitions(gw_wap_push_pdu_test PRIVATE
  ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_wsp_headers
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_wsp_headers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_headers_fuzz_check.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_headers.cpp
    ${PROJECT_SOURCE_DIR}/common/strings/dates.cpp)
  target_include_directories(fuzz_wsp_headers PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fuzz_wsp_headers PRIVATE zint_common)
  target_compile_options(fuzz_wsp_headers PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_wsp_headers PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
