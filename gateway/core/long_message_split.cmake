# Cutting long messages into concatenated segments, for the web submission
# and the SMPP server alike.
target_sources(gw_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/long_message_split.cpp)

zint_add_gtest(long_message_split_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/long_message_split_test.cpp LIBS gw_core)
