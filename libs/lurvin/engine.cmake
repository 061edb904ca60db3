# The SMPP engine of lurvin on top of lurvin_codec: the static library
# lurvin_engine (what the tests link) and liblurvin.so in the common bin
# directory, which the gateway binds at run time. Only the C entry points of
# lurvin_api.h are exported; the static layers inside stay private to it.
set(LURVIN_ENGINE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_link_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_callbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_receive_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_client_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smpp_server_api.cpp
)

add_library(lurvin_engine_objects OBJECT ${LURVIN_ENGINE_SOURCES})
target_include_directories(lurvin_engine_objects PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lurvin_engine_objects PUBLIC lurvin_codec zint_common zint_platform)
set_target_properties(lurvin_engine_objects PROPERTIES
  POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(lurvin_engine STATIC $<TARGET_OBJECTS:lurvin_engine_objects>)
target_link_libraries(lurvin_engine PUBLIC lurvin_codec zint_common zint_platform)
target_include_directories(lurvin_engine PUBLIC ${PROJECT_SOURCE_DIR})

add_library(lurvin SHARED $<TARGET_OBJECTS:lurvin_engine_objects>)
target_link_libraries(lurvin PRIVATE lurvin_codec zint_common zint_platform)
set_target_properties(lurvin PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(lurvin PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

zint_add_gtest(lurvin_message_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smpp_message_test.cpp
  LIBS lurvin_engine)

# The engine against independent peers on loopback: the npm smpp package
# (tools/node smsc_sim.js, esme_sim.js; scripts/install-deps.sh installs
# it), raw peers for hostile input, and tshark for the captured bytes.
add_library(lurvin_engine_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_test_support.cpp)
target_link_libraries(lurvin_engine_test_support PUBLIC lurvin_engine Threads::Threads)
target_compile_definitions(lurvin_engine_test_support PRIVATE
  ZINT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

zint_add_gtest(lurvin_engine_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_server_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_capture_test.cpp
  LIBS lurvin_engine_test_support)

zint_add_gtest(lurvin_exports_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_exports_test.cpp
  LIBS ${CMAKE_DL_LIBS})
add_dependencies(lurvin_exports_test lurvin)

# bench/smpp_engine.sh runs this driver (not a test: it measures speed).
add_executable(smpp_engine_bench ${PROJECT_SOURCE_DIR}/bench/smpp_engine_bench.cpp)
target_link_libraries(smpp_engine_bench PRIVATE lurvin_engine Threads::Threads)

# Over SSL/TLS with ferlo on both sides. The test links libferlo.so itself;
# the engine only gets ferlo's functions handed over.
if(TARGET ferlo)
  zint_add_gtest(lurvin_ssl_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/smpp_engine_ssl_test.cpp
    LIBS lurvin_engine_test_support ferlo)
endif()
