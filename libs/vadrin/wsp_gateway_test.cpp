// The WSP session over WTP against an in-process responder: a large POST
// segmented and a large answer reassembled, the conversation read back by
// tshark's wtp and wsp dissectors, loss on either side repaired by
// retransmission, TID verification, and a gateway that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "common/wsp/wsp_codec.h"
#include "libs/vadrin/wsp_gateway.h"
#include "libs/vadrin/wsp_pdu.h"
#include "libs/vadrin/wtp_pdu.h"
#include "libs/vadrin/wtp_test_peer.h"

namespace vadrin {
namespace {

using Bytes = std::vector<uint8_t>;
using test::WtpTestPeer;

constexpr size_t kBodySize = 30 * 1024;
constexpr size_t kAnswerSize = 9000;

WtpTimers FastTimers() {
  WtpTimers timers;
  timers.retry_ms = 20;
  timers.max_retries = 4;
  timers.group_size = 4;
  return timers;
}

std::string Body(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return body;
}

// A gateway: ConnectReply with session 0x2A to Connect, and to a method a
// Reply 200 whose body is kAnswerSize octets with an application header.
Bytes Gateway(const Bytes& invoke) {
  if (!invoke.empty() && invoke[0] == kWspConnect) return {kWspConnectReply, 0x2A, 0, 0};
  Bytes headers = {0x83};  // text/plain
  for (const char* s : {"X-Nokia-QUIB-Message-Id", "peer-1"}) {
    headers.insert(headers.end(), s, s + std::char_traits<char>::length(s));
    headers.push_back(0);
  }
  Bytes reply = {kWspReply, 0x20};
  common::EncodeUintvar(static_cast<uint32_t>(headers.size()), reply);
  reply.insert(reply.end(), headers.begin(), headers.end());
  const std::string body = Body(kAnswerSize);
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

std::string Request(const std::string& body) {
  return "POST http://relay-b.test/mm1 HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: text/plain\r\nHost: relay-b.test\r\n\r\n" + body;
}

// Connects and posts; the answer text.
std::string Exchange(WtpTestPeer& peer, const std::string& body, VadrinSession& session) {
  if (!WspSessionConnect(peer, "User-Agent: T/1\r\n", FastTimers(), session)) return "connect failed";
  session.response_timeout_seconds = 2;
  std::string answer;
  WspSessionRequest(peer, Request(body), FastTimers(), session, answer);
  WspSessionDisconnect(peer, session);
  return answer;
}

std::string ExpectedAnswer() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Nokia-QUIB-Message-Id: peer-1\r\n"
         "Content-Length: " + std::to_string(kAnswerSize) + "\r\n\r\n" + Body(kAnswerSize);
}

// The Post the peer received: its data after the URI and headers.
std::string PostedBody(const Bytes& post) {
  const uint8_t* p = post.data() + 1;
  const uint8_t* end = post.data() + post.size();
  uint32_t uri = 0, headers = 0;
  if (!common::DecodeUintvar(p, end, uri) || !common::DecodeUintvar(p, end, headers)) return "";
  if (uri + headers > static_cast<size_t>(end - p)) return "";
  return std::string(reinterpret_cast<const char*>(p + uri + headers), static_cast<size_t>(end - p - uri - headers));
}

TEST(WspGateway, LargePostAndLargeAnswerReadByTshark) {
  WtpTestPeer peer(Gateway);
  VadrinSession session{};
  EXPECT_EQ(Exchange(peer, Body(kBodySize), session), ExpectedAnswer());
  ASSERT_EQ(peer.invokes.size(), 3u);  // Connect, Post, Disconnect
  EXPECT_EQ(peer.invokes[1][0], kWspPost);
  EXPECT_EQ(PostedBody(peer.invokes[1]), Body(kBodySize));
  EXPECT_EQ(peer.invokes[2], (Bytes{kWspDisconnect, 0x2A}));
  EXPECT_EQ(peer.retransmissions_seen, 0);

  // The conversation as tshark reads it: our datagrams from port 40000 to
  // 9201, the peer's back.
  std::string dump;
  for (const auto& [to_peer, datagram] : peer.wire) {
    dump += common::test::Text2PcapPacket(datagram, to_peer ? 'I' : 'O');
  }
  common::test::TempDir dir;
  ASSERT_TRUE(common::test::WriteFile(dir.File("wire.txt"), dump));
  const auto made = common::test::RunCommand("text2pcap -q -D -4 10.0.0.1,10.0.0.2 -u 40000,9201 '" +
                                             dir.File("wire.txt") + "' '" + dir.File("wire.pcap") + "'");
  ASSERT_EQ(made.exit_code, 0) << "text2pcap failed";
  const auto fields = common::test::RunCommand(
      "tshark -r '" + dir.File("wire.pcap") +
      "' -T fields -E separator=/t -E occurrence=f -e udp.srcport -e wtp.pdu_type -e wtp.header.sequence "
      "-e wsp.pdu_type -e wsp.uri -e wsp.reply.status -e wsp.server.session_id -e _ws.malformed 2>/dev/null");
  ASSERT_EQ(fields.exit_code, 0) << "tshark failed";
  const std::vector<std::string> lines = common::test::SplitLines(fields.output);
  ASSERT_EQ(lines.size(), peer.wire.size());
  // Fields: source port, WTP type, sequence, WSP type, URI, status, session, malformed.
  std::string seen;
  size_t seg_invokes = 0, seg_results = 0;
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    f.resize(8);
    EXPECT_EQ(f[7], "") << line;
    const bool ours = f[0] == "40000";
    if (ours && f[1] == "0x05") ++seg_invokes;
    if (!ours && f[1] == "0x06") ++seg_results;
    if (ours && f[3] == "0x01") seen += "connect;";
    if (!ours && f[3] == "0x02" && f[6] == "42") seen += "connect-reply;";
    if (ours && f[3] == "0x60" && f[4] == "http://relay-b.test/mm1") seen += "post;";
    if (!ours && f[3] == "0x04" && f[5] == "0x20") seen += "reply;";
    if (ours && f[3] == "0x05" && f[6] == "42") seen += "disconnect;";
  }
  EXPECT_EQ(seen, "connect;connect-reply;post;reply;disconnect;") << fields.output;
  // The Post went as 22 packets (30 KB in 1400-octet segments), the answer
  // as 7 (9000 octets); tshark shows the reassembled PDU on the last.
  EXPECT_EQ(seg_invokes, 21u) << fields.output;
  EXPECT_EQ(seg_results, 6u) << fields.output;
}

TEST(WspGateway, LossIsRepairedByRetransmission) {
  // Datagram indices: ours 0 = Connect, 1 = its Ack, 2.. the Post's
  // packets (22, in groups of four), 24 = the ack of the answer's first
  // group; the peer's 0 = ConnectReply,
  // 1 = the Post's first group ack.
  struct Case {
    const char* name;
    std::set<size_t> to_peer;
    std::set<size_t> from_peer;
  };
  const Case cases[] = {
      {"our Connect lost", {0}, {}},
      {"a segment of the first group lost", {3}, {}},
      {"the last packet of a group lost", {5}, {}},
      {"the ConnectReply lost", {}, {0}},
      {"a group ack lost", {}, {1}},
      {"a packet of the answer lost", {}, {8}},
      {"our ack of an answer group lost", {24}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WtpTestPeer peer(Gateway);
    peer.drop_to_peer = c.to_peer;
    peer.drop_from_peer = c.from_peer;
    VadrinSession session{};
    EXPECT_EQ(Exchange(peer, Body(kBodySize), session), ExpectedAnswer());
    ASSERT_GE(peer.invokes.size(), 2u);
    EXPECT_EQ(PostedBody(peer.invokes[1]), Body(kBodySize));
    // Repaired by a retransmission, ours or the peer's.
    size_t resent = 0;
    for (const auto& [to_peer, datagram] : peer.wire) {
      WtpPdu pdu;
      if (DecodeWtp(datagram.data(), datagram.data() + datagram.size(), pdu) == WtpDecode::Ok && pdu.rid) ++resent;
    }
    EXPECT_GT(resent, 0u);
  }
}

TEST(WspGateway, TidVerificationIsAnswered) {
  WtpTestPeer peer(Gateway);
  peer.verify_tid = true;
  VadrinSession session{};
  EXPECT_EQ(Exchange(peer, "small", session), ExpectedAnswer());
  EXPECT_EQ(PostedBody(peer.invokes[1]), "small");
}

TEST(WspGateway, AGatewayThatStopsAnsweringEndsWithinTheLimits) {
  WtpTestPeer peer(Gateway);
  peer.silent = true;
  VadrinSession session{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WspSessionConnect(peer, "", FastTimers(), session));
  // Sent once and again max_retries times.
  EXPECT_EQ(peer.wire.size(), 5u);

  // Connected, then silent: the request ends at the response time limit.
  WtpTestPeer later(Gateway);
  ASSERT_TRUE(WspSessionConnect(later, "", FastTimers(), session));
  later.silent = true;
  session.response_timeout_seconds = 1;
  std::string answer = "x";
  WspSessionRequest(later, Request("body"), FastTimers(), session, answer);
  EXPECT_EQ(answer, "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vadrin
