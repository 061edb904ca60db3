# The MMS compiler's encoder (header file to PDU); programs/tamblo and the
# relay link it.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mms_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mms_header_fix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mms_smil.cpp
)

# The tshark test needs text2pcap and tshark (Debian package tshark).
zint_add_gtest(common_mms_encoder_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mms_encoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mms_smil_test.cpp
  LIBS zint_common)
target_compile_definitions(common_mms_encoder_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_mms_encoder ${CMAKE_CURRENT_LIST_DIR}/fuzz_mms_encoder.cpp)
  target_link_libraries(fuzz_mms_encoder PRIVATE zint_common)
  target_compile_options(fuzz_mms_encoder PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_mms_encoder PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
