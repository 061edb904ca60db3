# MMS content of the web form: media types, DRM forward lock, the last
# adjustment of a compiled MMS, and the outside media converters (orvikr,
# ImageMagick). Included by this folder's CMakeLists.txt after gw_wap.
add_library(gw_wap_content STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mms_content.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_converters.cpp
)
target_include_directories(gw_wap_content PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(gw_wap_content PUBLIC gw_wap gw_core pradlo zint_common zint_platform)

# The tests ask xmllint (libxml2-utils), ImageMagick and the built orvikr.
zint_add_gtest(gw_wap_content_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mms_content_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/media_converters_test.cpp
  LIBS gw_wap_content)
add_dependencies(gw_wap_content_test orvikr)

if(ZINT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_fix_mms_header ${CMAKE_CURRENT_LIST_DIR}/fuzz_fix_mms_header.cpp)
  target_link_libraries(fuzz_fix_mms_header PRIVATE gw_wap_content)
  target_compile_options(fuzz_fix_mms_header PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_fix_mms_header PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
