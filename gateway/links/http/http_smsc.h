// HTTP SMSC connections ("HTTP - host:port"): each queued message becomes
// one HTTP GET to the provider's web interface, built from the connection's
// URL template and judged by the HTTP status and the configured success and
// failure texts of the answer. The SDK link's virtual SMSC (sdk_link.h)
// sends the same way to per-recipient servers.
//
// Files: reads the connection's section of ORVIK.INI and, for the
// variables of ExtraHttpArgList, the claimed queue file; stores message ids
// for receipt matching in pradlo's message-id store under "HTTP". Sockets:
// one TCP (or SSL/TLS through ferlo) connection per message, or one kept
// alive for a whole pass with UseKeepAlive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/links/connection_thread.h"
#include "gateway/links/http/http_smsc_request.h"
#include "gateway/links/send_cycle.h"
#include "gateway/net/keep_alive_pool.h"

namespace gw {

// The branch of "HTTP - " connections: loads the settings, then until a
// restart or the program's stop: tests the connection (a TCP connect to the
// server or proxy), runs a queue pass, closes a kept-alive socket, waits.
void RunHttpSmscBranch(ConnectionThreadState& state);
// The server of one recipient, for links that choose it per message (the
// SDK link's [SDKLink] table). False when the recipient has none.
using ServerLookup = bool (*)(std::string_view recipient, HttpEndpoint& out);

// The loop both branches run; a server lookup (the SDK link's) selects the
// SDK link's differences, null the HTTP SMSC's behaviour.
void RunHttpStyleBranch(ConnectionThreadState& state, ServerLookup per_message_server);

// The connection's settings check: true (with a log line) when the
// Modem<n> entry no longer names the connection or any setting differs
// from in_use.
bool CheckReloadHttpSet(const ConnectionThreadState& state, const HttpSmscSettings& in_use);

// The connection test at the start of a cycle. Empty when the server (or
// the proxy, when one is set) accepts a TCP connection from BindIP (any
// local address when it is empty); otherwise the failure text
// ("HTTP Failure -- ..."). With only_proxy (the SDK link), nothing is
// tested unless a proxy is set.
std::string TestHttpConnection(const HttpSmscSettings& settings, const HttpEndpoint& server,
                               bool only_proxy);

// The submission of one message over HTTP, for the HTTP SMSC and SDK link
// branches. One per connection thread.
class HttpSmscSubmitter : public MessageSubmitter {
 public:
  // With per_message_server (the SDK link): the server is looked up per
  // message, any 2xx answer is success and @@Teleservice@@ stays empty.
  HttpSmscSubmitter(const HttpSmscSettings& settings, const HttpEndpoint& server,
                    ServerLookup per_message_server);
  ~HttpSmscSubmitter() override;

  SubmitOutcome Submit(ConnectionThreadState& state, SendItem& item) override;

  // Closes a kept-alive connection (logging "Closing HTTP SMSC Keep-Alive
  // socket" when log is set and one was open).
  void CloseKeptAlive(bool log);

 private:
  struct Exchange;
  struct Prepared;

  bool Prepare(ConnectionThreadState& state, SendItem& item, Prepared& prepared,
               SubmitOutcome& outcome);
  bool SendOne(ConnectionThreadState& state, const HttpEndpoint& server,
               const std::string& path, Exchange& exchange);
  bool Connect(const HttpEndpoint& server, std::string& error);

  HttpSmscSettings settings_;
  HttpEndpoint server_;
  ServerLookup per_message_server_;
  bool sdk_link_;
  KeepAliveConnection kept_;
  std::string kept_server_;  // host:port the kept connection goes to
};

// The value of key in the [SMS] (or [SMS-IN]) section of a queue file's
// content: the rest of the first line that begins, after blanks, with key
// and "=" (key without regard to case); at most 4095 characters. Empty when
// absent.
std::string QueueFileValue(std::string_view content, std::string_view key);

// Registers the branch with the connection thread frame; main calls it at
// start-up, before the connection threads start.
void InstallHttpSmscLink();

}  // namespace gw
