// Form fields of plain requests: where a name may stand, how "+" reads in
// the request line and in a body, and the caps.
#include "relay/net/form_fields.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(FormFields, QueryThenBody) {
  const std::string query =
      "GET /PROVISION?AdminAction=Add&FullName=Alice+Smith&PhoneNumber=%2B447700900001 HTTP/1.0\r\n\r\n";
  const std::string body =
      "POST /PROVISION?x HTTP/1.0\r\nContent-Length: 55\r\n\r\n"
      "AdminAction=Modify&FullName=Al+B&Name=al&Code=%41%2b\r\n";
  struct Case {
    const std::string* request;
    const char* name;
    bool present;
    const char* value;
  } cases[] = {
      {&query, "PhoneNumber", true, "+447700900001"},
      {&query, "FullName", true, "Alice Smith"},  // "+" in the request line is a blank
      {&query, "Name", false, ""},                // only FullName ends in Name
      {&query, "adminaction", true, "Add"},
      {&body, "FullName", true, "Al+B"},          // "+" in a body stays
      {&body, "Name", true, "al"},
      {&body, "Code", true, "A+"},
      {&body, "AdminAction", true, "Modify"},
  };
  for (const Case& c : cases) {
    std::string value = "old";
    EXPECT_EQ(ParseFormField(*c.request, c.name, value, 101), c.present) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(FormFields, ValuesAreCapped) {
  const std::string request = "GET /?Ref=" + std::string(5000, 'a') + " HTTP/1.0\r\n\r\n";
  std::string value;
  ASSERT_TRUE(ParseFormField(request, "Ref", value, 249));
  EXPECT_EQ(value.size(), 249u);
  ASSERT_TRUE(ParseFormField(request, "Ref", value, 100000));
  EXPECT_EQ(value.size(), kMaxFormField);
}

}  // namespace
}  // namespace relay
