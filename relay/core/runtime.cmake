# The relay's run-time base and the quib program: settings, debug log,
# thread frame, fault filter, alerts, the start-up steps and the supervisor
# loop, on the shared engines of common/.
target_sources(relay_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alerts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preferred_senders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/move_users_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/supervisor.cpp
)

zint_add_gtest(relay_runtime_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS relay_core)

# quib binds libferlo.so at run time: build it with the program so that it
# lands beside it.
add_executable(quib ${CMAKE_CURRENT_LIST_DIR}/quib_main.cpp)
target_link_libraries(quib PRIVATE relay_core)
add_dependencies(quib ferlo)
