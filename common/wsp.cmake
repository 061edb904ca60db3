# WSP integer codecs, header-block scanners and well-known value tables.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wsp_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsp_tables.cpp
)

# The tshark test needs text2pcap and tshark (Debian package tshark).
zint_add_gtest(common_wsp_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsp_codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_tshark_test.cpp
  LIBS zint_common)
target_compile_definitions(common_wsp_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_wsp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_wsp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_codec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsp_tables.cpp)
  target_include_directories(fuzz_wsp PRIVATE ${PROJECT_SOURCE_DIR})
  # The tables compare names with common's string routines.
  target_link_libraries(fuzz_wsp PRIVATE zint_common)
  target_compile_options(fuzz_wsp PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_wsp PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
