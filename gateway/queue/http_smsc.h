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

#include "gateway/core/keep_alive_pool.h"
#include "gateway/queue/connection_thread.h"
#include "gateway/queue/http_smsc_request.h"
#include "gateway/queue/send_cycle.h"

namespace gw {

// The branch of "HTTP - " connections: loads the settings, then until a
// restart or the program's stop: tests the connection (a TCP connect to the
// server or proxy), runs a queue pass, closes a kept-alive socket, waits.
void RunHttpSmscBranch(ConnectionThreadState& state);
// The loop both branches run; sdk_link selects the SDK link's differences.
void RunHttpStyleBranch(ConnectionThreadState& state, bool sdk_link);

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
  // sdk_link: the server is looked up per message in [SDKLink], any 2xx
  // answer is success and @@Teleservice@@ stays empty.
  HttpSmscSubmitter(const HttpSmscSettings& settings, const HttpEndpoint& server, bool sdk_link);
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
  bool sdk_link_;
  KeepAliveConnection kept_;
  std::string kept_server_;  // host:port the kept connection goes to
};

// The value of key in the [SMS] (or [SMS-IN]) section of a queue file's
// content: the rest of the first line that begins, after blanks, with key
// and "=" (key without regard to case); at most 4095 characters. Empty when
// absent.
std::string QueueFileValue(std::string_view content, std::string_view key);

}  // namespace gw
