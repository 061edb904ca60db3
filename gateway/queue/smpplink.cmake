# The SMPP client link, its send loops and the asynchronous submit queue;
# part of the queue subsystem's library. The binding of the SMPP engine
# (liblurvin.so) belongs to the core: main binds it at start-up.
target_sources(gw_core PRIVATE ${PROJECT_SOURCE_DIR}/gateway/core/protocol_binding.cpp)
target_sources(gw_queue PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/smpp_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_send_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_async_queue.cpp
)
# The gateway binds liblurvin.so at run time: build it with the queue so it
# lands beside the programs.
if(TARGET lurvin)
  add_dependencies(gw_queue lurvin)
endif()

# Unit tests run the link and its loops against a scripted engine table.
zint_add_gtest(gw_smpplink_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/queue_test_env.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_test_engine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_link_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_send_loops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_async_queue_test.cpp
  LIBS gw_queue)
if(TARGET lurvin)
  add_dependencies(gw_smpplink_test lurvin)
endif()
