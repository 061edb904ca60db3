// The shared routines: bounded append, CR/LF escaping, open with retry,
// HTTP request completeness and SendData (plain and through libferlo.so).
#include "gateway/core/routines.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/core/library_binding.h"
#include "platform/console.h"
#include "platform/test_support.h"
#include "platform/thread.h"

namespace {

constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1 in network order

TEST(AppendBounded, KeepsBelowTheFieldSize) {
  struct Case {
    const char* buffer;
    const char* text;
    size_t size;
    const char* expected;
  };
  const Case cases[] = {
      {"", "abc", 10, "abc"},
      {"abcd", "xyz", 6, "abcdx"},    // room for one more before the NUL
      {"abcde", "xyz", 6, "abcde"},   // already size - 1: nothing added
      {"abcdefg", "xyz", 6, "abcdefg"},  // longer than the field: untouched
      {"ab", "xyz", 0, "ab"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.buffer;
    gw::AppendBounded(buffer, c.text, c.size);
    EXPECT_EQ(buffer, c.expected) << c.buffer << " + " << c.text << " in " << c.size;
  }
}

TEST(EscapeCrLf, EscapesAndRoundTrips) {
  std::string text = "a\r\nb";
  gw::EscapeCrLf(text);
  EXPECT_EQ(text, "a\\r\\nb");

  for (const std::string& original :
       std::vector<std::string>{"", "plain", "\r\n\r\n", "x\n\ny\r", std::string(5000, '\n')}) {
    std::string stored = original;
    gw::EscapeCrLf(stored);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    gw::UnescapeCrLf(stored);
    EXPECT_EQ(stored, original);
  }

  struct Case {
    const char* stored;
    const char* expected;
  };
  const Case unescapes[] = {
      {"\\\\r", "\\\r"},  // left to right: the second backslash pairs with r
      {"a\\", "a\\"},     // a trailing backslash stays
      {"\\x\\n", "\\x\n"},
      {"\\r\\n\\r", "\r\n\r"},
  };
  for (const Case& c : unescapes) {
    std::string text = c.stored;
    gw::UnescapeCrLf(text);
    EXPECT_EQ(text, c.expected) << c.stored;
  }
}

TEST(IsHttpRequestComplete, HeaderEndAndContentLength) {
  struct Case {
    std::string request;
    bool complete;
  };
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nHost: a\r\n", false},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r", false},
      {"POST / HTTP/1.0\nContent-length: 5\n\n1234", false},
      {"POST / HTTP/1.0\nContent-length: 5\n\n12345", true},
      {"POST / HTTP/1.0\ncontent-LENGTH:\t5\r\n\r\n123456", true},
      {"GET / HTTP/1.0\n \r\n", true},  // LF, blank, CR, LF ends the block
      {"GET / HTTP/1.0\n\r", false},    // what follows the CR decides
      // Only a header line counts, not the body or the middle of a line.
      {"POST / HTTP/1.0\r\n\r\nContent-Length: 100\r\n", true},
      {"GET /?Content-Length:9 HTTP/1.0\r\nX-Content-Length: 9\r\n\r\n", true},
      // 2^32 + 5 does not wrap to 5; an overflowing value never completes.
      {"POST / HTTP/1.0\r\nContent-Length: 4294967301\r\n\r\n12345", false},
      {"POST / HTTP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n12345", false},
  };
  for (const Case& c : cases) {
    std::string buffer = c.request;
    EXPECT_EQ(gw::IsHttpRequestComplete(buffer), c.complete) << c.request;
  }
}

TEST(IsHttpRequestComplete, NormalisesOnlyTheHeaderBlock) {
  // A CR after an LF that no LF follows ends the line like an LF; NULs in the
  // header become blanks; the body stays as sent.
  const char sent[] = "POST / HTTP/1.0\nX: a\0b\nContent-Length: 4\n\rB\0\n\r";
  const char seen[] = "POST / HTTP/1.0\nX: a b\nContent-Length: 4\n\nB\0\n\r";
  std::string buffer(sent, sizeof sent - 1);
  EXPECT_TRUE(gw::IsHttpRequestComplete(buffer));
  EXPECT_EQ(buffer, std::string(seen, sizeof seen - 1));
}

TEST(OpenFileWithRetry, CreatesMissingDirectories) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "a/b/c/FILE.DAT";
  plat::File file;
  ASSERT_EQ(gw::OpenFileWithRetry(path, plat::Access::Write, plat::Share::ShareNone,
                                  plat::Disposition::CreateAlways, file, 1000),
            plat::FileError::Ok);
  EXPECT_TRUE(file.Write("x"));
  EXPECT_TRUE(plat::FileExists(path));

  // A missing file in an existing directory is not waited for.
  plat::File other;
  EXPECT_EQ(gw::OpenFileWithRetry(scratch / "a/MISSING.DAT", plat::Access::Read,
                                  plat::Share::ShareRead, plat::Disposition::OpenExisting,
                                  other, 60000),
            plat::FileError::NotFound);
  EXPECT_TRUE(gw::CreateDirectoryPath(scratch / "x/y/"));
  EXPECT_TRUE(plat::DirectoryExists(scratch / "x/y/"));
}

TEST(EscapedLines, LineBreaksStayOnOneLineAndBomIsSkipped) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "LINES.TXT";
  {
    plat::File file;
    ASSERT_EQ(plat::OpenFile(path, plat::Access::Write, plat::Share::ShareNone,
                             plat::Disposition::CreateAlways, file),
              plat::FileError::Ok);
    ASSERT_TRUE(file.Write("\xEF\xBB\xBF"));
    ASSERT_TRUE(gw::WriteEscapedLine(file, "Data=a\r\nSubmitUser=b"));
  }
  std::string text;
  ASSERT_TRUE(plat::ReadWholeFile(path, text));
  EXPECT_EQ(text, "\xEF\xBB\xBF" "Data=a\\r\\nSubmitUser=b");

  plat::File file;
  ASSERT_EQ(plat::OpenFile(path, plat::Access::Read, plat::Share::ShareRead,
                           plat::Disposition::OpenExisting, file),
            plat::FileError::Ok);
  gw::SkipUtf8Bom(file);
  char first = 0;
  ASSERT_EQ(file.Read(&first, 1), 1);
  EXPECT_EQ(first, 'D');
  // Without a mark the position stays where it was.
  ASSERT_TRUE(file.Seek(1));
  gw::SkipUtf8Bom(file);
  EXPECT_EQ(file.Position(), 1);
}

TEST(OpenFileWithRetry, WaitsForAnotherHolder) {
  plat::test::ScratchDir scratch;
  std::string path = scratch / "HELD.REQ";
  auto open_exclusive = [&](plat::File& f, uint32_t limit) {
    return gw::OpenFileWithRetry(path, plat::Access::ReadWrite, plat::Share::ShareNone,
                                 plat::Disposition::OpenAlways, f, limit);
  };
  plat::File holder;
  ASSERT_EQ(open_exclusive(holder, 0), plat::FileError::Ok);

  plat::File waiter;
  EXPECT_EQ(open_exclusive(waiter, 250), plat::FileError::SharingViolation);

  std::thread release([&] {
    plat::SleepMs(300);
    holder.Close();
  });
  EXPECT_EQ(open_exclusive(waiter, 30000), plat::FileError::Ok);
  release.join();
}

class SendDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    plat::Socket listener = plat::TcpListen(kLoopback, 0, 4);
    ASSERT_NE(listener, plat::kInvalidSocket);
    sender_ = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener), 5000);
    bool timed_out = false;
    receiver_ = plat::AcceptTimeout(listener, 5000, &timed_out);
    plat::CloseSocket(listener);
    ASSERT_NE(sender_, plat::kInvalidSocket);
    ASSERT_NE(receiver_, plat::kInvalidSocket);
  }
  void TearDown() override {
    plat::CloseSocket(sender_);
    plat::CloseSocket(receiver_);
  }
  plat::Socket sender_ = plat::kInvalidSocket;
  plat::Socket receiver_ = plat::kInvalidSocket;
};

// Larger than any socket buffer, so a single send cannot take it all.
const std::string& BigPayload() {
  static const std::string data = [] {
    std::string d(8 << 20, '\0');
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(i * 7 + i / 251);
    return d;
  }();
  return data;
}

TEST_F(SendDataTest, PlainSocketSendsEverything) {
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    long n;
    while ((n = plat::Receive(receiver_, buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  EXPECT_TRUE(gw::SendData(sender_, nullptr, BigPayload()));
  plat::CloseSocketGracefully(sender_);
  sender_ = plat::kInvalidSocket;
  reader.join();
  EXPECT_TRUE(got == BigPayload()) << got.size() << " bytes arrived";
}

TEST_F(SendDataTest, FailureIsLoggedAndReported) {
  plat::CloseSocket(receiver_);
  receiver_ = plat::kInvalidSocket;
  testing::internal::CaptureStderr();
  bool sent = gw::SendData(sender_, nullptr, BigPayload());
  plat::FlushStandardError();  // the echo is buffered; it must reach the capture
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sent);
  EXPECT_NE(err.find("SendData: Error on send data"), std::string::npos) << err;
}

TEST_F(SendDataTest, SslSessionSendsEverything) {
  plat::test::ScratchDir scratch;
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);
  ASSERT_TRUE(gw::SslAvailable()) << "libferlo.so not found beside the test";
  const gw::SslApi* ssl = gw::Ssl();
  char message[2048];
  ASSERT_EQ(ssl->sslGenerateCertificate("localhost", message, sizeof message), 1) << message;

  std::string got;
  std::thread reader([&] {
    char text[2048];
    FerloSession* s = ssl->sslAcceptSession(receiver_, text, sizeof text);
    ASSERT_NE(s, nullptr) << text;
    char buffer[65536];
    int n;
    while (got.size() < BigPayload().size() &&
           (n = ssl->sslRecv(s, buffer, sizeof buffer)) > 0) {
      got.append(buffer, n);
    }
    ssl->sslFreeSession(s);
  });
  FerloSession* session = ssl->sslInitSession(sender_, message, sizeof message);
  ASSERT_NE(session, nullptr) << message;
  EXPECT_TRUE(gw::SendData(sender_, session, BigPayload()));
  // Wait for the reader's close: closing a socket with unread input (the
  // server's session tickets) would reset the connection under the data.
  char rest[256];
  EXPECT_EQ(ssl->sslRecv(session, rest, sizeof rest), 0);
  ssl->sslFreeSession(session);
  plat::CloseSocketGracefully(sender_);
  sender_ = plat::kInvalidSocket;
  reader.join();
  EXPECT_TRUE(got == BigPayload()) << got.size() << " bytes arrived";
}

}  // namespace
