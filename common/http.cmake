# HTTP for both programs: the completeness scan and the reader of received
# requests (with pipelining and chunked bodies where the caller allows
# them), the HTTP client and its keep-alive pools.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/request_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keep_alive_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accounting_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_fuzz_check.cpp
)

zint_add_gtest(common_request_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_scan_test.cpp LIBS zint_common)
target_compile_definitions(common_request_scan_test PRIVATE
  ZINT_FUZZ_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/request_framing")

# The client tests talk to tools/http_test_server.py (and openssl s_server
# behind it) on loopback.
zint_add_gtest(common_http_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_test.cpp LIBS zint_common)
target_compile_definitions(common_http_client_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(common_http_client_test ferlo)

# Runs from a folder without libferlo.so: https URLs must fail.
zint_add_gtest(common_http_no_ssl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_client_no_ssl_test.cpp LIBS zint_common)
set_target_properties(common_http_no_ssl_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/http-no-ferlo)

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_request_framing ${CMAKE_CURRENT_LIST_DIR}/fuzz_request_framing.cpp)
  target_link_libraries(fuzz_request_framing PRIVATE zint_common)
  target_compile_options(fuzz_request_framing PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_request_framing PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
