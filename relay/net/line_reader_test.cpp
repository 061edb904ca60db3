// The mail readers: the pure scans over tables of inputs, then the readers
// on a loopback connection whose peer sends scripted bytes with pauses.
#include "relay/net/line_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace relay {
namespace {

constexpr uint32_t kLoopback = 0x0100007F;

// Each case is traced through both scans. In "25 x\r\n250 y\r\nextra" the first line has two
// digits, so it is skipped, "250 y\r\n" ends at 6 + 7 = 13, and the unterminated "extra" is
// ignored. In "550 no\r\n250 ok\r\n" the first final line, at 8, wins, so the reply is negative.
// "354 go\n" shows that a bare LF ends the final line too.
TEST(MailScans, SmtpReplyCompleteOnlyWithItsFinalLine) {
  struct Case {
    const char* held;
    size_t end;  // npos: not complete
    bool positive;
  } cases[] = {
      {"250-a\r\n", std::string::npos, false},
      {"250-a\r\n250 b\r\n", 14, true},
      {"250 ok", std::string::npos, false},
      {"421 bye\r\n", 9, false},
      {"050 x\r\n", 7, true},
      {"354 go\n", 7, true},
      {"25 x\r\n250 y\r\nextra", 13, true},
      {"220-x\r\n", std::string::npos, false},
      {"550 no\r\n250 ok\r\n", 8, false},
  };
  // A held text with no complete reply is expected to be non-positive as well, since
  // IsPositiveSmtpReply finds no final line to judge.
  for (const Case& c : cases) {
    EXPECT_EQ(FindSmtpReplyEnd(c.held), c.end) << c.held;
    EXPECT_EQ(IsPositiveSmtpReply(c.held), c.positive) << c.held;
  }
}

// Worked case: in "a\r\nb\r\n.\r\nQUIT\r\n" the LF at 5 has a CR before it and ".\r\n" behind it,
// so body_length is 5 - 1 = 4 and next is 5 + 1 + 3 = 9. In "a\n.\r\nb\r\n.\r\nX" the first dot
// line follows a bare LF and stays data, and the end is found at the LF at 7, giving 6 and 11.
TEST(MailScans, DotBlockEndFoundOverEverySplit) {
  struct Case {
    std::string held;
    bool found;
    size_t body_length;
    size_t next;
  } cases[] = {
      {"a\r\nb\r\n.\r\nQUIT\r\n", true, 4, 9},
      // A dot line with a bare LF on either side is data.
      {"a\n.\nX", false, 0, 0},
      {"a\r\n.\nX", false, 0, 0},
      {"a\n.\r\nX", false, 0, 0},
      {".\nX", false, 0, 0},
      {"a\n.\r\nb\r\n.\r\nX", true, 6, 11},
      {".\r\n", true, 0, 3},
      {"a\r\n..\r\nb\r\n.\r\n", true, 8, 13},
      {"a\r\n.x\r\n", false, 0, 0},
      {"-x\r\nmore\r\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    DotBlockEnd end;
    ASSERT_EQ(FindDotBlockEnd(c.held, 0, &end), c.found) << c.held;
    if (!c.found) continue;
    EXPECT_EQ(end.body_length, c.body_length) << c.held;
    EXPECT_EQ(end.next, c.next) << c.held;
    // Searching again from a little before each earlier end finds the same.
    for (size_t split = 1; split < c.held.size(); ++split) {
      DotBlockEnd first;
      // A prefix that already holds a terminator is skipped, because a reader would have stopped
      // there and never searched on.
      if (FindDotBlockEnd(std::string_view(c.held).substr(0, split), 0, &first)) continue;
      size_t from = split > 4 ? split - 4 : 0;
      DotBlockEnd again;
      ASSERT_TRUE(FindDotBlockEnd(c.held, from, &again)) << c.held << " split " << split;
      EXPECT_EQ(again.next, c.next);
    }
  }
}

// ".start\nb\rc" shows that a bare LF and a bare CR each become CR LF. "x.\r\n" shows that a dot
// is doubled only at a line start.
TEST(MailScans, DotsDoubledForSendingAndUndoubledOnReceipt) {
  struct Case {
    const char* text;
    const char* doubled;
  } cases[] = {
      {"a\r\n.\r\n.x\r\n", "a\r\n..\r\n..x\r\n"},
      {".start\nb\rc", "..start\r\nb\r\nc"},
      {"no dots", "no dots"},
      {"x.\r\n", "x.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleLeadingDots(c.text), c.doubled) << c.text;
  }
  // "..." loses only one dot, and "z.." is left alone because its dots are not at a line start.
  EXPECT_EQ(UndoubleLeadingDots("..x\r\n.y\r\n...\r\nz.."), ".x\r\n.y\r\n..\r\nz..");
  // Doubling followed by undoubling must give back the original text, including lines that are a
  // single dot or two dots.
  EXPECT_EQ(UndoubleLeadingDots(DoubleLeadingDots("a\r\n.\r\n..\r\n")), "a\r\n.\r\n..\r\n");
}

// A connected pair; the peer side writes pieces with pauses on its own thread.
class ScriptedPeer : public ::testing::Test {
 protected:
  // The listener takes port 0, so the system picks a free port, which LocalPort then reports for
  // the connect. The connect and the accept each give up after 5000 ms.
  void SetUp() override {
    listener_ = plat::TcpListen(kLoopback, 0, 2);
    ASSERT_NE(listener_, plat::kInvalidSocket);
    client_ = plat::TcpConnect("127.0.0.1", plat::LocalPort(listener_), 5000);
    ASSERT_NE(client_, plat::kInvalidSocket);
    bool timed_out = false;
    peer_ = plat::AcceptTimeout(listener_, 5000, &timed_out);
    ASSERT_NE(peer_, plat::kInvalidSocket);
  }
  void TearDown() override {
    // The writer is joined before any socket is closed, so its sends never race the close. peer_
    // is already invalid when the script closed it.
    if (writer_.joinable()) writer_.join();
    plat::CloseSocket(client_);
    if (peer_ != plat::kInvalidSocket) plat::CloseSocket(peer_);
    plat::CloseSocket(listener_);
  }
  // Each piece is sent after pause_ms; close_after closes the peer's side.
  void Script(std::vector<std::string> pieces, int pause_ms, bool close_after = false) {
    // The lambda copies pieces, so the vector may go away once Script returns. The pause also
    // comes before the first piece, so the reader always starts out waiting.
    writer_ = std::thread([this, pieces, pause_ms, close_after] {
      for (const std::string& piece : pieces) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        plat::SendAll(peer_, piece.data(), piece.size());
      }
      if (close_after) {
        plat::CloseSocket(peer_);
        peer_ = plat::kInvalidSocket;
      }
    });
  }

  plat::Socket listener_ = plat::kInvalidSocket;
  plat::Socket client_ = plat::kInvalidSocket;
  plat::Socket peer_ = plat::kInvalidSocket;
  std::thread writer_;
};

TEST_F(ScriptedPeer, SmtpReplyWaitsForItsFinalLine) {
  // The first line is intermediate, so the reader must wait 200 ms for "250 b". The unterminated
  // "421 next" that arrives with it must stay in pending() for the next read.
  Script({"250-a\r\n", "250 b\r\n421 next"}, 200);
  LineReader reader(client_);
  std::string reply;
  EXPECT_EQ(reader.WaitForResponseSMTP(reply, 5), 1);
  EXPECT_EQ(reply, "250-a\r\n250 b\r\n");
  EXPECT_EQ(reader.pending(), "421 next");
}

TEST_F(ScriptedPeer, SmtpReplyEndsWithNothingOnClose) {
  // The peer closes after an intermediate line only. The result is 0, and reply takes every byte
  // held, not an empty string.
  Script({"220-x\r\n"}, 10, true);
  LineReader reader(client_);
  std::string reply;
  EXPECT_EQ(reader.WaitForResponseSMTP(reply, 5), 0);
  EXPECT_EQ(reply, "220-x\r\n");
}

TEST_F(ScriptedPeer, SmtpReplyWithoutLineEndTimesOut) {
  Script({"250 ok"}, 10);
  LineReader reader(client_);
  std::string reply;
  auto start = std::chrono::steady_clock::now();
  // "250 ok" never gets its terminator, so only the 1-second idle limit can end the read. The 900
  // ms bound leaves room for clock granularity.
  EXPECT_EQ(reader.WaitForResponseSMTP(reply, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST_F(ScriptedPeer, CommandLinesKeepWhatFollows) {
  // The explicit length 27 (10 + 15 + 2) keeps the embedded NUL, which a plain literal would cut
  // at. The third line is split over two pieces and ends in a bare LF.
  Script({std::string("HELO a\0b\r\nMAIL FROM:<x>\r\nRC", 27), "PT TO:<y>\n"}, 50);
  LineReader reader(client_);
  std::string line;
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  // The NUL byte arrives as a blank.
  EXPECT_EQ(line, "HELO a b");
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  EXPECT_EQ(line, "MAIL FROM:<x>");
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  EXPECT_EQ(line, "RCPT TO:<y>");
}

TEST_F(ScriptedPeer, DotBlockEndsAtItsTerminatorAndKeepsTheNextCommand) {
  // The body begins with "-", but negative_line_ends is off, so it is plain data. The terminator
  // is split after its ".", and QUIT arrives behind it.
  Script({"-- a message that begins with dashes\n", "line 2\r\n.", "\r\nQUIT\r\n"}, 50);
  LineReader reader(client_);
  std::string body;
  bool too_large = true;
  ASSERT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, &too_large), 1);
  EXPECT_FALSE(too_large);
  EXPECT_EQ(body, "-- a message that begins with dashes\nline 2");
  std::string line;
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  EXPECT_EQ(line, "QUIT");
}

TEST_F(ScriptedPeer, DotBlockTricklingPastItsTotalTimeEnds) {
  // A line every 300 ms keeps each read within its idle limit, not the
  // whole block within its total time.
  Script({"a\r\n", "b\r\n", "c\r\n", "d\r\n", "e\r\n", "f\r\n", "g\r\n", ".\r\n"}, 300);
  LineReader reader(client_);
  std::string body;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, nullptr, kMaxDotBlockBytes, false, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
}

TEST_F(ScriptedPeer, OversizedBlockIsReadToItsEndAndDropped) {
  std::string big(3000, 'x');
  // With max_bytes 4000, once more than 4000 bytes are held the reader discards all but a 4-byte
  // tail. That tail is what lets the "\r\n." / "\r\n" terminator split over two reads still be
  // found.
  Script({big, big, "\r\n.", "\r\nMAIL FROM:<a>\r\n"}, 20);
  LineReader reader(client_);
  std::string body;
  bool too_large = false;
  ASSERT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, &too_large, 4000), 1);
  EXPECT_TRUE(too_large);
  EXPECT_TRUE(body.empty());
  std::string line;
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  EXPECT_EQ(line, "MAIL FROM:<a>");
}

TEST_F(ScriptedPeer, BlockPastTheSharedBudgetIsDroppedAndItsShareGivenBack) {
  // Another connection holds 6000 of the 10000 bytes: a block of 6000
  // more is read to its end and dropped, and the share it had goes back.
  common::ByteBudget budget(10000, 1000);
  common::BudgetShare other(budget);
  ASSERT_TRUE(other.Cover(6000));
  std::string big(3000, 'x');
  Script({big, big, "\r\n.", "\r\nMAIL FROM:<a>\r\n"}, 20);
  LineReader reader(client_);
  std::string body;
  bool too_large = false;
  common::BudgetShare share(budget);
  ASSERT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, &too_large, kMaxDotBlockBytes, false, 0, &share), 1);
  EXPECT_TRUE(too_large);
  EXPECT_TRUE(share.refused());
  EXPECT_TRUE(body.empty());
  // Only the other share's 6000 bytes remain counted, which shows the refused share was released.
  EXPECT_EQ(budget.used(), 6000u);
  std::string line;
  ASSERT_EQ(reader.WaitForResponsePOP3(line, 5), 1);
  EXPECT_EQ(line, "MAIL FROM:<a>");

  // With room, the next block is kept and held while the caller keeps it.
  other.Release();
  // The first writer must be joined before Script assigns a new thread to writer_. Assigning to a
  // joinable std::thread calls std::terminate.
  writer_.join();
  Script({big, "\r\n.\r\n"}, 20);
  common::BudgetShare kept(budget);
  ASSERT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, &too_large, kMaxDotBlockBytes, false, 0, &kept), 1);
  EXPECT_FALSE(too_large);
  EXPECT_EQ(body, big);
  // The kept block's 3000 bytes stay counted while kept is alive. The other share was released, so
  // only the kept block's bytes remain.
  EXPECT_EQ(budget.used(), big.size());
}

TEST_F(ScriptedPeer, NegativeAnswerEndsABlockOnlyWhenAsked) {
  // No dot terminator is ever sent. Only negative_line_ends lets the "-ERR" line end the block,
  // with its CR LF trimmed from the body.
  Script({"-ERR no such message\r\n"}, 10);
  LineReader reader(client_);
  std::string body;
  ASSERT_EQ(reader.WaitForResponseMultiLinePOP3(body, 5, nullptr, kMaxDotBlockBytes, true), 1);
  EXPECT_EQ(body, "-ERR no such message");
}

}  // namespace
}  // namespace relay
