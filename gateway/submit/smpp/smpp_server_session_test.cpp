// Tests of whole SMPP server sessions with the real engine linked in: a
// client's bytes on a socket pair, the server's answers read back. Also
// replays the fuzz corpus (smpp_server_fuzz_corpus/).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/core/protocol_binding.h"
#include "gateway/message/queue_test_env.h"
#include "gateway/submit/smpp/smpp_server_fuzz_session.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Command id of the generic NACK answer. Every other answer here carries its request's id with
// this high bit set, so a submit (4) is answered with 0x80000004.
constexpr uint32_t kGenericNack = 0x80000000u;

// Writes v big-endian, most significant octet first: 0x01020304 gives 01 02 03 04.
void Put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends text as a C-octet string: its bytes, then one NUL. An empty text gives the NUL alone.
void PutText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Builds one PDU: a 16-octet header (total length, command id, a zero status, the sequence), then
// the body. An empty body gives a length of 16.
Bytes Pdu(uint32_t id, uint32_t sequence, const Bytes& body = {}) {
  Bytes out;
  Put32(out, static_cast<uint32_t>(16 + body.size()));
  Put32(out, id);
  Put32(out, 0);
  Put32(out, sequence);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A bind with command id kind for kFuzzAccount. The password is the second C-octet string. The
// three single octets sit between the third and fourth strings.
Bytes Bind(uint32_t kind, const std::string& password, uint32_t sequence = 1) {
  Bytes body;
  PutText(body, kFuzzAccount);
  PutText(body, password);
  PutText(body, "");
  body.insert(body.end(), {0x34, 0, 0});
  PutText(body, "");
  return Pdu(kind, sequence, body);
}

// A submit (id 4) from "Shop" to the recipient. The text goes in raw behind a one-octet length, so
// it must stay under 256 octets.
Bytes Submit(uint32_t sequence, const std::string& text, const std::string& to = "447700900123") {
  Bytes body;
  PutText(body, "");
  body.insert(body.end(), {1, 1});
  PutText(body, "Shop");
  body.insert(body.end(), {1, 1});
  PutText(body, to);
  body.insert(body.end(), {0, 0, 0});
  PutText(body, "");
  PutText(body, "");
  body.insert(body.end(), {0, 0, 0, 0, static_cast<uint8_t>(text.size())});
  body.insert(body.end(), text.begin(), text.end());
  return Pdu(4, sequence, body);
}

// Joins PDUs into one stream, the way a client sends them back to back.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Answer {
  uint32_t id = 0, status = 0, sequence = 0;
  std::string body;  // as text (message ids are C-octet strings)
};

// Splits the server's output into answers by each PDU's own length. It stops at a trailing
// fragment shorter than a header or than its stated length. It also stops at a length under 16,
// which would not move p forward.
std::vector<Answer> Parse(const Bytes& bytes) {
  std::vector<Answer> out;
  size_t p = 0;
  auto u32 = [&bytes](size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
  };
  while (p + 16 <= bytes.size()) {
    const uint32_t length = u32(p);
    if (length < 16 || p + length > bytes.size()) break;
    Answer a{u32(p + 4), u32(p + 8), u32(p + 12),
             std::string(bytes.begin() + static_cast<ptrdiff_t>(p + 16),
                         bytes.begin() + static_cast<ptrdiff_t>(p + length))};
    // Drops one trailing NUL so that a C-octet message id compares as plain text.
    if (!a.body.empty() && a.body.back() == '\0') a.body.pop_back();
    out.push_back(a);
    p += length;
  }
  return out;
}

class SmppServerSessionTest : public test::QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    SetUpSmppServerHarness(root());
  }
  void TearDown() override {
    SetLurvinApiForTest(nullptr);
    QueueTest::TearDown();
  }

  // Feeds the whole input to one session and parses everything the session wrote back.
  std::vector<Answer> Run(const Bytes& input) {
    return Parse(RunSmppServerSession(input.data(), input.size()));
  }

  // Returns the file names, not paths, of every regular file under root() + relative at any depth.
  // A missing directory gives an empty list instead of the iterator's error.
  std::vector<std::string> Files(const std::string& relative) const {
    std::vector<std::string> out;
    if (!fs::exists(root() + relative)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root() + relative)) {
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(SmppServerSessionTest, BoundClientSubmitsIntoTheQueue) {
  // A bind, a submit with sequence 2, then command 6 with sequence 3 and no body. Each gets one
  // answer.
  const std::vector<Answer> answers =
      Run(Join({Bind(2, "FUZZ"), Submit(2, "hello"), Pdu(6, 3)}));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].id, 0x80000002u);
  EXPECT_EQ(answers[0].status, 0u);
  EXPECT_EQ(answers[1].id, 0x80000004u);
  EXPECT_EQ(answers[1].status, 0u);
  EXPECT_EQ(answers[2].id, 0x80000006u);
  const std::vector<std::string> queued = Files("Q");
  ASSERT_EQ(queued.size(), 1u);
  // The message id in the submit's answer is the queue file's name without its ".req" suffix.
  EXPECT_EQ(queued[0], answers[1].body + ".req");
  // The session is over: its flag file is gone.
  EXPECT_TRUE(Files("SMPPData/ActiveUsers").empty());
}

TEST_F(SmppServerSessionTest, WrongPasswordIsRefusedWithoutAFlag) {
  // "nope" is not the password the binds below succeed with ("FUZZ", "fuzz"). The bind fails, and
  // the submit behind it must not queue anything.
  const std::vector<Answer> answers = Run(Join({Bind(9, "nope"), Submit(2, "hello")}));
  ASSERT_GE(answers.size(), 1u);
  EXPECT_EQ(answers[0].id, 0x80000009u);
  EXPECT_EQ(answers[0].status, 0x0Du);
  EXPECT_TRUE(Files("Q").empty());
  // A refused bind does not even create the flag directory.
  EXPECT_FALSE(fs::exists(root() + "SMPPData/ActiveUsers"));
}

TEST_F(SmppServerSessionTest, HostileInputIsRefusedNeverQueued) {
  // A submit whose body is 40 'A' octets with no NUL, so no C-octet string ends inside it.
  Bytes no_nuls = Pdu(4, 2, Bytes(40, 'A'));
  // A good bind, then a header that claims 0xFFFFFFFF octets with no body behind it.
  Bytes huge = Bind(2, "fuzz");
  Put32(huge, 0xFFFFFFFFu);
  Put32(huge, 4);
  Put32(huge, 0);
  Put32(huge, 2);
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"submit before bind", Join({Submit(1, "early"), Bind(2, "fuzz", 2)})},
      {"missing NULs", Join({Bind(2, "fuzz"), no_nuls})},
      {"impossible length", huge},
      {"receiver submits", Join({Bind(1, "fuzz"), Submit(2, "not allowed")})},
      {"empty recipient", Join({Bind(2, "fuzz"), Submit(2, "to nobody", "")})},
      {"only garbage", Bytes(64, 0xEE)},
  };
  // The fixture is set up once for the whole loop. A file queued by any case would therefore also
  // fail the checks of every later case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Answer& a : Run(c.input)) {
      // Command ids 1 and 2 are the binds used in these cases. Whether a bind succeeds is not what
      // this loop checks.
      if (a.id == 0x80000002u || a.id == 0x80000001u) continue;  // the bind's answer
      EXPECT_TRUE(a.id == kGenericNack || a.status != 0)
          << std::hex << a.id << " status " << a.status;
    }
    EXPECT_TRUE(Files("Q").empty());
  }
}

TEST_F(SmppServerSessionTest, FuzzCorpusReplays) {
  size_t replayed = 0;
  // Each corpus file is one raw session input. Only the top level of the directory is read.
  for (const auto& entry : fs::directory_iterator(SMPP_SERVER_FUZZ_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    // The test checks only that the replay returns. The answers are not inspected.
    RunSmppServerFuzzInput(input.data(), input.size());
    ++replayed;
  }
  // Stops an empty or misplaced corpus from letting the test pass with nothing replayed.
  EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace gw
