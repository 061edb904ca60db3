# Text routines both programs link: strings, dates, request text, the text
# of queue files,
# placeholders, command lines split into arguments, the scrambling of stored passwords, the XML scanner, StringList, TextBuffer and the texts from
# outside made safe for file names and log lines.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/queue_file_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/placeholders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_scan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/string_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wildcard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/password_scramble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
)

zint_add_gtest(common_strings_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dates_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placeholders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wildcard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/safe_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/password_scramble_test.cpp
  LIBS zint_common)

# The date routines once more under zones east and west of UTC, checked
# against Python's reading of what they write.
foreach(zone Europe/Berlin America/New_York)
  string(REPLACE "/" "_" zone_name ${zone})
  add_test(NAME common_dates_tz_${zone_name}
    COMMAND common_strings_test --gtest_filter=Dates*)
  set_tests_properties(common_dates_tz_${zone_name} PROPERTIES ENVIRONMENT "TZ=${zone}")
endforeach()
