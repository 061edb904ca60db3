// The MMS-to-SMS view server: the request resolver's table of paths and
// parameters, and the server on a loopback port driven by curl: plain
// files, the page by Accept:, parts, the delivered mark, the login page
// with its error block, and requests that try to leave the view directory.
#include "relay/web/view_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "platform/socket.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/web/view_request.h"

namespace relay {
namespace {

// Each request is resolved with no number header; the table covers an absolute URL, a hidden name
// kept as PlainFile with an empty path (answered 404), a nested path that becomes Login, Accept
// order, a non-digit code, and Ref or number text with "/" refused as Invalid Code.
TEST(ViewRequests, PathsAndParametersResolve) {
  const std::string wml = "Accept: text/vnd.wap.wml\r\n";
  struct Case {
    std::string request;
    ViewRequest::Kind kind;
    const char* path;
    const char* error;
    bool wml;
  } cases[] = {
      {"GET /style.css HTTP/1.0\r\n\r\n", ViewRequest::Kind::PlainFile, "style.css", "", false},
      {"GET http://host:9/style.css HTTP/1.0\r\n\r\n", ViewRequest::Kind::PlainFile, "style.css", "", false},
      {"GET /.hidden HTTP/1.0\r\n\r\n", ViewRequest::Kind::PlainFile, "", "", false},
      {"GET /sub/x.gif HTTP/1.0\r\n\r\n", ViewRequest::Kind::Login, "", "", false},
      {"GET /?PhoneNumber=%2B447700900002&Code=0412 HTTP/1.0\r\n" + wml + "\r\n",
       ViewRequest::Kind::ViewFile, "04/12/900002.WML", "", true},
      {"GET /?PhoneNumber=%2B447700900002&Code=0412 HTTP/1.0\r\nAccept: text/html, text/vnd.wap.wml\r\n\r\n",
       ViewRequest::Kind::ViewFile, "04/12/900002.HTM", "", false},
      {"GET /img.jpg?PhoneNumber=%2B447700900002&Code=0412&Ref=img.jpg HTTP/1.0\r\n\r\n",
       ViewRequest::Kind::ViewFile, "04/12/900002/img.jpg", "", false},
      {"GET /?PhoneNumber=%2B447700900002&Code=04a2 HTTP/1.0\r\n\r\n", ViewRequest::Kind::Login, "",
       "Invalid Code", false},
      {"GET /?PhoneNumber=%2B44/../x&Code=0412 HTTP/1.0\r\n\r\n", ViewRequest::Kind::Login, "",
       "Invalid Code", false},
      {"GET /?PhoneNumber=%2B447700900002&Code=0412&Ref=../../../QUIB.INI HTTP/1.0\r\n\r\n",
       ViewRequest::Kind::Login, "", "Invalid Code", false},
      {"GET /?PhoneNumber=%2B447700900002&Code=0412&Ref=a/b HTTP/1.0\r\n\r\n", ViewRequest::Kind::Login,
       "", "Invalid Code", false},
      {"GET / HTTP/1.0\r\n\r\n", ViewRequest::Kind::Login, "", "", false},
  };
  for (const Case& c : cases) {
    const ViewRequest view = ResolveViewRequest(c.request);
    EXPECT_EQ(view.kind, c.kind) << c.request;
    EXPECT_EQ(view.path, c.path) << c.request;
    EXPECT_EQ(view.error, c.error) << c.request;
    EXPECT_EQ(view.wml, c.wml) << c.request;
  }
}

// Builds a view directory below the test data directory, points MmsSmsDataDir at it, fills it with
// one view of code 0412 for +447700900002, and runs the listener on its own thread for each test.
class ViewServerTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    views_ = dir_ + "MMSSMS/";
    std::ofstream(dir_ + "QUIB.INI") << "[QUIB]\nMmsSmsDataDir=" << views_ << "\n";
    // Also creates 04/12, where the page files are written.
    std::filesystem::create_directories(views_ + "04/12/900002");
    Write(views_ + "style.css", "p{}");
    // The blanks after each marker matter: with no error the block and the blank after it go,
    // giving "<html> </html>" for empty fields; with an error only the markers and their following
    // blanks go.
    Write(views_ + "LOGIN.HTM",
          "<html><!@@BeginIfError@@> <p>@@ErrorMessage@@</p><!@@EndIfError@@> @@PhoneNumber@@ @@Code@@</html>");
    Write(views_ + "04/12/900002.WML", "<wml>Hi</wml>");
    Write(views_ + "04/12/900002.HTM", "<html>Hi</html>");
    Write(views_ + "04/12/900002/img.jpg", "JPEG");
    // A pending record asking for a delivery report: the first page fetch must mark it Delivered
    // and send one report to the sender.
    Write(views_ + "04/12/900002.INI", "[Message]\r\nSender=+447700900001\r\nRecipient=+447700900002\r\nStatus=Pending\r\n"
          "DeliveryNotification=Yes\r\n");
    // Outside the view directory, the target of the requests that try to leave it.
    Write(dir_ + "QUIB.SECRET", "secret");
    // With port 0 requested, the bound port is read back for the URLs.
    listener_ = plat::TcpListen(0x0100007f, 0, 16);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    port_ = plat::LocalPort(listener_);
    thread_ = std::thread([this] { ThreadListenForConnectionsMMSSMS(listener_); });
  }
  void TearDown() override {
    plat::ShutdownBoth(listener_);  // wakes the acceptor, as the route worker's close does
    // The listener does not close its socket, so it is closed only after the thread ends.
    thread_.join();
    plat::CloseSocket(listener_);
    DataDirTest::TearDown();
  }
  static void Write(const std::string& path, const std::string& text) {
    // Binary, so the record's "\r\n" are written unchanged.
    std::ofstream(path, std::ios::binary) << text;
  }
  // curl's headers and body.
  std::string Curl(const std::string& args) {
    // -i keeps the response headers in the output, and --path-as-is sends "/../" unnormalized so
    // the server sees it.
    const std::string command = "curl -s -i --path-as-is " + args + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  }
  // Quoted so the shell passes "?" and "&" through.
  std::string Url(const std::string& rest) { return "'http://127.0.0.1:" + std::to_string(port_) + rest + "'"; }

  std::string views_;
  plat::Socket listener_ = plat::kInvalidSocket;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST_F(ViewServerTest, ServesPagesPartsAndTheLoginPage) {
  std::string out = Curl(Url("/style.css"));
  EXPECT_NE(out.find("HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nContent-Length: 3\r\n\r\np{}"), std::string::npos) << out;
  out = Curl("-H 'Accept: text/vnd.wap.wml' " + Url("/?PhoneNumber=%2B447700900002&Code=0412"));
  EXPECT_NE(out.find("Content-Type: text/vnd.wap.wml\r\nContent-Length: 13\r\n\r\n<wml>Hi</wml>"), std::string::npos) << out;
  // Read back from the record after the first page fetch.
  EXPECT_EQ(pradlo::IniGetString(views_ + "04/12/900002.INI", "Message", "Status"), "Delivered");
  out = Curl("-H 'Accept: text/html, text/vnd.wap.wml' " + Url("/?PhoneNumber=%2B447700900002&Code=0412"));
  EXPECT_NE(out.find("<html>Hi</html>"), std::string::npos) << out;
  // The first fetch alone sends the sender the report asked for.
  std::vector<std::string> reports;
  // Two page fetches leave exactly one report file in QUIBIN.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "QUIBIN")) {
    std::ifstream in(entry.path(), std::ios::binary);
    reports.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("X-QUIB-RCPT-TO: +447700900001\r\n"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("MM4_delivery_report.REQ"), std::string::npos) << reports[0];
  out = Curl(Url("/img.jpg?PhoneNumber=%2B447700900002&Code=0412&Ref=img.jpg"));
  EXPECT_NE(out.find("Content-Type: image/jpeg\r\nContent-Length: 4\r\n\r\nJPEG"), std::string::npos) << out;
  // A nested path resolves to Login with no number or code here, hence the block removed and empty
  // fields.
  out = Curl(Url("/sub/x.gif"));
  EXPECT_NE(out.find("<html> </html>"), std::string::npos) << "[" << out << "]";  // the login page, no error block
  // Rejected by the resolver itself, so the login page shows the error and the fields as given,
  // without the server's failed-login handling.
  out = Curl(Url("/?PhoneNumber=%2B447700900002&Code=04a2"));
  EXPECT_NE(out.find("<html><p>Invalid Code</p>+447700900002 04a2</html>"), std::string::npos) << "[" << out << "]";
  // Ref with "/", a "/../" path, its percent-encoded form and a hidden name: none may bring the
  // secret file's text.
  for (const char* hostile : {"/?PhoneNumber=%2B447700900002&Code=0412&Ref=../../../QUIB.SECRET",
                              "/../QUIB.SECRET", "/%2e%2e/QUIB.SECRET", "/.hidden"}) {
    out = Curl(Url(hostile));
    EXPECT_EQ(out.find("secret"), std::string::npos) << hostile;
  }
  std::filesystem::remove(views_ + "LOGIN.HTM");
  // Without LOGIN.HTM the login answer is the bare 404.
  out = Curl(Url("/"));
  EXPECT_EQ(out, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// A handset that takes only GIF gets the JPEG part as a GIF (ImageMagick);
// the page itself is never converted.
TEST_F(ViewServerTest, PartsAreFittedToTheHandset) {
  // Conversion is switched on for this test and reset to defaults at its end.
  RelaySettings settings;
  settings.ConvertImages = true;
  SetRelaySettings(settings);
  // ImageMagick writes a JPEG part into the view's part directory.
  ASSERT_EQ(std::system(("convert -size 40x30 xc:green '" + views_ + "04/12/900002/photo.jpg'").c_str()), 0);
  std::string out = Curl("-H 'Accept: image/gif' " +
                         Url("/photo.jpg?PhoneNumber=%2B447700900002&Code=0412&Ref=photo.jpg"));
  EXPECT_NE(out.find("Content-Type: image/gif\r\n"), std::string::npos) << out.substr(0, 200);
  // The body starts with the GIF signature.
  EXPECT_NE(out.find("\r\n\r\nGIF8"), std::string::npos) << out.substr(0, 200);
  out = Curl("-H 'Accept: image/jpeg' " + Url("/photo.jpg?PhoneNumber=%2B447700900002&Code=0412&Ref=photo.jpg"));
  EXPECT_NE(out.find("Content-Type: image/jpeg\r\n"), std::string::npos) << out.substr(0, 200);
  // The page stays WML though image/gif is accepted.
  out = Curl("-H 'Accept: text/vnd.wap.wml, image/gif' " +
             Url("/?PhoneNumber=%2B447700900002&Code=0412"));
  EXPECT_NE(out.find("<wml>Hi</wml>"), std::string::npos) << out;
  SetRelaySettings(RelaySettings());
}

}  // namespace
}  // namespace relay
