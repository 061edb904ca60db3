// Multipart form uploads: the rewritten form reads back as the fields
// themselves, and uploads land in the request's own directory under safe
// names.
#include "gateway/submit/web/multipart.h"

#include <gtest/gtest.h>

#include "common/strings/request_text.h"
#include "gateway/core/services_test_env.h"

namespace gw {
namespace {

// Fixture whose helpers build a multipart/form-data request with the boundary XyZ and read its
// fields back the way later steps do.
class MultipartTest : public test::ServicesTest {
 protected:
  static std::string Part(const std::string& disposition, const std::string& content) {
    // Each part is the boundary line, one Content-Disposition header, a blank line, then the
    // content followed by CRLF.
    return "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content +
           "\r\n";
  }
  static std::string Request(const std::string& parts) {
    // The closing boundary "--XyZ--" ends the body, and Content-Length below is counted from this
    // body, so the request is complete.
    std::string body = parts + "--XyZ--\r\n";
    return "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Reads a field with GetRequestParameter, the same call the message-kind branches use, so each
  // check sees what they would see.
  static std::string Field(const std::string& request, const std::string& name) {
    std::string value;
    common::GetRequestParameter(request, name, value);
    return value;
  }
};

TEST_F(MultipartTest, FieldsReadBackUnchanged) {
  // Holds every character EscapeFormValue must escape, plus a line break inside the value, to show
  // that the rewritten form decodes back to exactly this text.
  const std::string text = "50% off & more? a+b = c\r\nsecond line";
  std::string request = Request(Part("name=\"PhoneNumber\"", "447700900123") +
                                Part("name=\"Text\"", text + "  \r\n") +
                                Part("name=Sender", "Shop"));
  std::string upload_dir;
  ASSERT_TRUE(ParseMultipart(request, Path("TEMP/"), upload_dir));
  EXPECT_EQ(Field(request, "PhoneNumber"), "447700900123");
  EXPECT_EQ(Field(request, "Text"), text);
  EXPECT_EQ(Field(request, "Sender"), "Shop");
  // No part names a file, so no directory is made and upload_dir stays empty.
  EXPECT_TRUE(upload_dir.empty());
  EXPECT_EQ(EscapeFormValue("a b%+&?\x01"), "a+b%25%2B%26%3F%01");
}

TEST_F(MultipartTest, UploadsGoIntoTheRequestsDirectoryUnderSafeNames) {
  // Covers a Windows path (saved as cat.jpg), a "../" path (saved as passwd), a name of ".."
  // (refused) and an empty file name (refused).
  std::string request =
      Request(Part("name=\"MMSFile\"; filename=\"C:\\photos\\cat.jpg\"", "JPEGDATA") +
              Part("name=\"Other\"; filename=\"../../etc/passwd\"", "root") +
              Part("name=\"Dots\"; filename=\"..\"", "x") +
              Part("name=\"None\"; filename=\"\"", ""));
  std::string upload_dir;
  ASSERT_TRUE(ParseMultipart(request, Path("TEMP/"), upload_dir));
  ASSERT_FALSE(upload_dir.empty());
  ASSERT_EQ(upload_dir.rfind(Path("TEMP/"), 0), 0u);
  const std::string dir_name = upload_dir.substr(Path("TEMP/").size());
  // Named from 64 random bits, not a counter another client could follow.
  EXPECT_EQ(dir_name.find_first_not_of("0123456789ABCDEF"), 16u) << dir_name;
  EXPECT_EQ(dir_name.size(), 17u) << dir_name;
  // dir_name already ends with '/', so the field is the file's path relative to TEMP/.
  EXPECT_EQ(Field(request, "MMSFile"), dir_name + "cat.jpg");
  EXPECT_EQ(Field(request, "Other"), dir_name + "passwd");
  EXPECT_EQ(Field(request, "Dots"), "");
  EXPECT_EQ(Field(request, "None"), "");
  EXPECT_EQ(ReadFile(upload_dir + "cat.jpg"), "JPEGDATA");
  // Only the two accepted names produce files; the ".." and empty-name parts write nothing.
  EXPECT_EQ(List(upload_dir), (std::vector<std::string>{"cat.jpg", "passwd"}));
  // The "../../etc/passwd" part did not write outside the request's directory.
  EXPECT_FALSE(Exists(Path("etc/passwd")));

  // A second request gets a directory of its own.
  std::string again = Request(Part("name=\"MMSFile\"; filename=\"cat.jpg\"", "OTHER"));
  std::string second_dir;
  ASSERT_TRUE(ParseMultipart(again, Path("TEMP/"), second_dir));
  EXPECT_NE(second_dir, upload_dir);
  // The second request's cat.jpg did not overwrite the first request's file.
  EXPECT_EQ(ReadFile(upload_dir + "cat.jpg"), "JPEGDATA");
}

TEST_F(MultipartTest, OtherBodiesAreLeftAlone) {
  std::string form = "POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
                     "PhoneNumber=1&Text=a%20b";
  std::string copy = form;
  std::string upload_dir;
  EXPECT_FALSE(ParseMultipart(copy, Path("TEMP/"), upload_dir));
  EXPECT_EQ(copy, form);
  std::string no_boundary = "POST / HTTP/1.0\r\nContent-Type: multipart/form-data\r\n\r\nx";
  EXPECT_FALSE(ParseMultipart(no_boundary, Path("TEMP/"), upload_dir));
}

}  // namespace
}  // namespace gw
