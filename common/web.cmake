# The web pages both programs serve: page templates and their rules, the
# guards of the administration and account pages, the failed-login memory.
target_sources(zint_common PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/admin_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/admin_account_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/admin_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_failures.cpp
)

zint_add_gtest(common_web_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/login_failures_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/admin_access_test.cpp
  LIBS zint_common)
