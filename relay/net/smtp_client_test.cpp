// The SMTP client steps against a scripted server on a loopback port: what
// it sends, and how it classes the replies.
#include "relay/net/smtp_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/sockets.h"
#include "platform/socket.h"

namespace relay {
namespace {

// This is the loopback address as the platform's 32-bit address value. The server listens on it at
// port 0, so the system picks a free port.
constexpr uint32_t kLoopback = 0x0100007F;

// A one-connection server: greets with greeting, answers each command by
// the first entry of replies whose key begins the command ("" for others),
// takes DATA to its end and records everything.
class ScriptedServer {
 public:
  ScriptedServer(std::string greeting, std::map<std::string, std::string> replies)
      : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    // The socket listens before the thread starts, so the client's connect cannot arrive before
    // there is a listener. The backlog is 2.
    listener_ = plat::TcpListen(kLoopback, 0, 2);
    port_ = plat::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The join waits for Serve to end. That happens after QUIT, after a refusal, when the client
  // closes, or after a 5 s wait with no line.
  ~ScriptedServer() {
    thread_.join();
    plat::CloseSocket(listener_);
  }
  uint16_t port() const { return port_; }
  const std::vector<std::string>& commands() const { return commands_; }
  const std::string& data() const { return data_; }

 private:
  std::string ReplyTo(const std::string& command) const {
    for (const auto& [prefix, reply] : replies_) {
      if (!prefix.empty() && command.rfind(prefix, 0) == 0) return reply;
    }
    return replies_.count("") ? replies_.at("") : "250 ok";
  }
  void Serve() {
    bool timed_out = false;
    // Serves exactly one connection, and accepting it waits at most 5 s.
    plat::Socket s = plat::AcceptTimeout(listener_, 5000, &timed_out);
    if (s == plat::kInvalidSocket) return;
    LineReader reader(s);
    plat::SendAll(s, greeting_.data(), greeting_.size());
    std::string line;
    // The POP3 line reader yields one command line at a time and returns 1 while a line arrives
    // within 5 s.
    while (reader.WaitForResponsePOP3(line, 5) == 1) {
      commands_.push_back(line);
      std::string reply = ReplyTo(line) + "\r\n";
      // A 3xx reply to DATA is sent first, then the body is read up to its terminating dot into
      // data_, and the end of data is answered with "250 accepted". A refused DATA gets no body
      // read.
      if (line == "DATA" && reply[0] == '3') {
        plat::SendAll(s, reply.data(), reply.size());
        reader.WaitForResponseMultiLinePOP3(data_, 5);
        reply = "250 accepted\r\n";
      }
      plat::SendAll(s, reply.data(), reply.size());
      // A refused EHLO leaves the client its HELO.
      if (line == "QUIT" || ((reply[0] == '4' || reply[0] == '5') && line.rfind("EHLO", 0) != 0)) break;
    }
    plat::CloseSocket(s);
  }

  std::string greeting_;
  std::map<std::string, std::string> replies_;
  plat::Socket listener_;
  uint16_t port_;
  std::thread thread_;
  std::vector<std::string> commands_;
  std::string data_;
};

SmtpReply RunMail(ScriptedServer& server, const SmtpMail& mail, std::string_view message) {
  // The client and the server share only the socket. The client closes its side once SendSmtpMail
  // returns.
  plat::Socket socket = plat::kInvalidSocket;
  EXPECT_EQ(InetServerConnect(&socket, "127.0.0.1", server.port(), "SmtpClientTest"), 0);
  SmtpSession session(socket, "SmtpClientTest");
  SmtpReply reply = SendSmtpMail(session, mail, message);
  common::CloseConnectionGracefully(socket);
  return reply;
}

TEST(SmtpClient, AuthenticatedMailWithDotsDoubled) {
  // The base64 keys are the encodings the client sends for the user and the password. The reply
  // texts are used as they stand. The greeting has two lines, to check that the reader waits for
  // the final "220 " line.
  ScriptedServer server("220-hello\r\n220 ready\r\n",
                        {{"EHLO", "250-x\r\n250 AUTH LOGIN"},
                         {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
                         {"bW00dQ==", "334 UGFzc3dvcmQ6"},
                         {"bW00cA==", "235 ok"},
                         {"DATA", "354 go"}});
  SmtpMail mail{"relay.test", "mm4u", "mm4p", "a@x.test", "b@y.test"};
  // The lines "." and ".x" exercise dot doubling. The missing final newline makes Data add CR LF
  // before the terminating dot.
  EXPECT_EQ(RunMail(server, mail, "Subject: s\n\n.\n.x\nend"), SmtpReply::kPositive);
  std::vector<std::string> expected = {"EHLO relay.test", "AUTH LOGIN",         "bW00dQ==",
                                       "bW00cA==",        "MAIL FROM:<a@x.test>", "RCPT TO:<b@y.test>",
                                       "DATA",            "QUIT"};
  EXPECT_EQ(server.commands(), expected);
  // The receiver's reader keeps the doubled dots; the lines are CR LF.
  EXPECT_EQ(server.data(), "Subject: s\r\n\r\n..\r\n..x\r\nend");
}

TEST(SmtpClient, RefusedEhloFallsBackToHeloBeforeAuth) {
  // EHLO is refused with a 500, which the server does not treat as a reason to stop. The client
  // must fall back to HELO and still go on to AUTH LOGIN.
  ScriptedServer server("220 ready\r\n",
                        {{"EHLO", "500 Error: command \"EHLO\" not recognized"},
                         {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
                         {"bW00dQ==", "334 UGFzc3dvcmQ6"},
                         {"bW00cA==", "235 ok"},
                         {"DATA", "354 go"}});
  SmtpMail mail{"relay.test", "mm4u", "mm4p", "a@x.test", "b@y.test"};
  EXPECT_EQ(RunMail(server, mail, "x"), SmtpReply::kPositive);
  std::vector<std::string> expected = {"EHLO relay.test", "HELO relay.test", "AUTH LOGIN", "bW00dQ==", "bW00cA=="};
  // Only the first five commands are compared, the introduction and the authentication, which are
  // the steps this test is about.
  EXPECT_EQ(std::vector<std::string>(server.commands().begin(), server.commands().begin() + 5), expected);
}

TEST(SmtpClient, RepliesClassedByStep) {
  struct Case {
    const char* greeting;
    std::map<std::string, std::string> replies;
    SmtpReply expected;
  } cases[] = {
      {"554 go away\r\n", {}, SmtpReply::kTemporary},
      {"220 hi\r\n", {{"HELO", "550 no"}}, SmtpReply::kTemporary},
      {"220 hi\r\n", {{"RCPT", "550 5.1.1 no"}}, SmtpReply::kPermanent},
      {"220 hi\r\n", {{"RCPT", "451 4.3.0 later"}}, SmtpReply::kTemporary},
      {"220 hi\r\n", {{"MAIL", "552 too big"}}, SmtpReply::kPermanent},
      {"220 hi\r\n", {{"DATA", "554 no data"}}, SmtpReply::kPermanent},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.greeting, c.replies);
    // With an empty user, the client introduces itself with plain HELO and never with EHLO.
    SmtpMail mail{"relay.test", "", "", "a@x.test", "b@y.test"};
    EXPECT_EQ(RunMail(server, mail, "x"), c.expected) << c.greeting;
    // With a refused greeting the client sends nothing, so the HELO check applies only where the
    // greeting began with '2'.
    if (!server.commands().empty() && std::string(c.greeting)[0] == '2') {
      EXPECT_EQ(server.commands()[0], "HELO relay.test");
    }
  }
}

}  // namespace
}  // namespace relay
