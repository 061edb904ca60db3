# MIME: transfer encodings and part copiers, file names of parts, the MMS
# header renderer and body walker, the types of file extensions (the
# system's MIME database).
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mime_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mms_headers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mms_body.cpp
)

# The tests ask /usr/bin/python3 (base64, quopri, email) and openssl.
zint_add_gtest(common_mime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mime_encoding_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_types_test.cpp
  LIBS zint_common)
target_compile_definitions(common_mime_test PRIVATE ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
