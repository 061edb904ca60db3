// The completeness scan of received requests: header ends, Content-Length,
// pieces against the whole, and the normalising of the header block.
#include "common/http/request_scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fuzz_corpus_replay.h"
#include "common/http/request_fuzz_check.h"
#include "common/runtime/http_response.h"
#include "common/strings/log.h"

namespace common {
namespace {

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
    EXPECT_EQ(IsHttpRequestComplete(buffer), c.complete) << c.request;
  }
}

TEST(IsHttpRequestComplete, PiecesGiveTheAnswerOfTheWholeAndAreScannedOnce) {
  // Every request of the table above and the normalising one, fed a byte
  // at a time: the same answer and the same bytes as fed whole.
  const char nul_request[] = "POST / HTTP/1.0\nX: a\0b\nContent-Length: 4\n\rB\0\n\r";
  const std::string requests[] = {
      "GET / HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\nHost: a\r\n\r",
      "POST / HTTP/1.0\nContent-length: 5\n\n12345", "GET / HTTP/1.0\n \r\n",
      "GET / HTTP/1.0\n\r", "GET / HTTP/1.0\n\rX", "GET / HTTP/1.0\n  \t \r x\n\r\n",
      std::string(nul_request, sizeof nul_request - 1)};
  for (const std::string& request : requests) {
    std::string whole = request;
    const bool expected = IsHttpRequestComplete(whole);
    HttpRequestScan scan;
    std::string buffer;
    bool complete = false;
    for (char c : request) {
      buffer.push_back(c);
      complete = scan.Complete(buffer);
      if (complete) break;
    }
    EXPECT_EQ(complete, expected) << request;
    if (complete) {
      EXPECT_EQ(buffer, whole.substr(0, buffer.size())) << request;
    }
  }
  // A header block trickled a byte at a time, with long lines and a long
  // run of blanks behind an LF, is looked at about once, not once a read.
  std::string trickled = "GET / HTTP/1.0\r\nX: " + std::string(30000, 'a') + "\n" +
                         std::string(30000, ' ') + "x\r\n\r\n";
  HttpRequestScan scan;
  std::string buffer;
  for (char c : trickled) {
    buffer.push_back(c);
    scan.Complete(buffer);
  }
  EXPECT_EQ(scan.header_length(), trickled.size());
  EXPECT_LT(scan.examined(), 3 * trickled.size());
}

TEST(IsHttpRequestComplete, NormalisesOnlyTheHeaderBlock) {
  // A CR after an LF that no LF follows ends the line like an LF; NULs in the
  // header become blanks; the body stays as sent.
  const char sent[] = "POST / HTTP/1.0\nX: a\0b\nContent-Length: 4\n\rB\0\n\r";
  const char seen[] = "POST / HTTP/1.0\nX: a b\nContent-Length: 4\n\nB\0\n\r";
  std::string buffer(sent, sizeof sent - 1);
  EXPECT_TRUE(IsHttpRequestComplete(buffer));
  EXPECT_EQ(buffer, std::string(seen, sizeof seen - 1));
}

TEST(IsHttpRequestComplete, ALengthThatIsNotAPlainNumberIsMarkedInvalid) {
  struct Case {
    const char* value;
    bool valid;
  };
  const Case cases[] = {
      {"5", true},     {" 5 \t", true}, {"-5", false},     {"+5", false},  {"5x", false},
      {"abc", false},  {"", false},      {"5, 5", false},   {"0x10", false},
      {"99999999999999999999999", false},
      // Several lines: the same number is one length, differing ones none.
      {"5\r\nContent-Length: 5", true}, {"5\r\ncontent-length:  5 ", true},
      {"5\r\nContent-Length: 3", false}, {"3\r\nContent-Length: 5", false},
      {"5\r\nContent-Length: x", false},
  };
  for (const Case& c : cases) {
    std::string buffer = std::string("POST / HTTP/1.1\r\nContent-Length: ") + c.value +
                         "\r\nHost: h\r\n\r\n12345";
    HttpRequestScan scan;
    scan.Complete(buffer);
    ASSERT_NE(scan.header_length(), 0u) << c.value;
    EXPECT_EQ(scan.content_length_valid(), c.valid) << c.value;
  }
  std::string none = "GET / HTTP/1.1\r\n\r\n";
  HttpRequestScan scan;
  EXPECT_TRUE(scan.Complete(none));
  EXPECT_TRUE(scan.content_length_valid());
}

TEST(ChunkedBodyScan, PiecesEndsAndFaults) {
  const std::string head = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string body;
    bool complete;
    bool error;
    size_t end;  // of the message, when complete
  };
  const Case cases[] = {
      {"5\r\nhello\r\n0\r\n\r\nGET", true, false, head.size() + 15},
      {"5\r\nhello\r\n0\r\n", false, false, 0},
      {"5\r\nhello\r\n0\r\nX: 1\r\n\r\n", true, true, 0},  // no trailers
      {"5\r\nhelloX\r\n0\r\n\r\n", true, true, 0},
      {"g\r\n", true, true, 0},
  };
  SetLogSink([](const char*, const char*) {});
  for (const Case& c : cases) {
    const std::string message = head + c.body;
    ChunkedBodyScan scan(head.size());
    bool complete = false;
    bool error = false;
    for (size_t n = head.size(); n <= message.size() && !complete; ++n) {
      complete = scan.Complete(std::string_view(message).substr(0, n), error);
    }
    EXPECT_EQ(complete, c.complete) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
    if (c.complete && !c.error) {
      EXPECT_EQ(scan.end(), c.end) << c.body;
    }
  }
  SetLogSink(nullptr);
}

TEST(RequestFraming, FuzzCorpusReplays) {
  SetLogSink([](const char*, const char*) {});
  test::ReplayFuzzCorpus(ZINT_FUZZ_CORPUS_DIR, [](const std::vector<uint8_t>& data, const std::string&) {
    EXPECT_EQ(CheckRequestFraming(std::string_view(reinterpret_cast<const char*>(data.data()),
                                                   data.size())),
              "");
  });
  SetLogSink(nullptr);
}

}  // namespace
}  // namespace common
