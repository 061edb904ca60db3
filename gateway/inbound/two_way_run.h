// Running a chosen 2-way command for a received message or receipt, as the
// inbound workers do: an HTTP GET (with one connection kept alive per
// worker), an e-mail written as a mail file <8 hex>.RFC into the relay's
// outbound mail queue QUIBOUT/ under the program data directory (the relay's
// mail sender delivers and deletes it), or a local program started without
// a shell. What a command answers may go back to the sender as an SMS reply
// (sms_reply.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/inbound/two_way.h"
#include "gateway/net/keep_alive_pool.h"

namespace gw {

// What became of a command.
enum class TwoWayOutcome {
  Done,          // ran (a reply, if any, is queued)
  HttpError,     // the HTTP server answered with an error status
  NotCompleted,  // the request failed or the mail file could not be written: try again later
};

// Milliseconds a program may run before it is stopped.
inline constexpr uint32_t kTwoWayProgramTimeoutMs = 300000;
// Most bytes of a program's output read for the reply.
inline constexpr size_t kMaxProgramOutput = 10240;
// Most characters of an HTTP answer sent as the reply.
inline constexpr size_t kMaxReplyText = 8191;
inline constexpr uint32_t kTwoWayHttpTimeoutSeconds = 60;

// The 2-way keys of [ORVIK] (and [QUIB] SMSDomainName of QUIB.INI), read
// before each file so that changes apply without a restart.
struct TwoWaySettings {
  std::string proxy;                // 2WayProxy
  bool reply_same_server = false;   // 2WayReplySameServer
  std::string copy_smpp_options;    // 2WayReplyCopySMPPOptions
  std::string charset;              // ReceiveSMSCharset
  bool keep_alive = true;           // 2WayKeepAlive
  unsigned default_code_page = 0;   // DefaultCodePage
  std::string mail_domain = "unknown";  // [QUIB] SMSDomainName
};
TwoWaySettings ReadTwoWaySettings();

// The message's "SMPPOption_<name>=<value>" items for each name of the list
// (separated by "," or ";"), joined with ";".
std::string CopyReplySmppOptions(std::string_view message_options, std::string_view names);

// The mail file for a "mailto:" command, CR LF lines: From (the sender's
// part before any "@", "@" and the domain), To (the addresses of the path),
// To/Cc/Bcc from the "to", "cc" and "bcc" parameters, Subject ("subject",
// else "SMS"), the content type, an empty line and the body ("body", else
// text). Parameters and the path are %XX-decoded; header values lose CR, LF
// and every other control character. Several addresses of one header go on
// lines of their own, each but the last ending with ",", the following ones
// beginning with a space. False, with no file text, when the path holds no
// address with "@" (address then holds the path for the error reply).
bool FormatTwoWayMail(std::string_view mailto, std::string_view sender,
                      std::string_view domain, std::string_view text, std::string& mail,
                      std::string& address);

// One worker's runner: keeps its HTTP connection between commands.
class TwoWayRunner {
 public:
  explicit TwoWayRunner(const char* tag) : tag_(tag) {}
  ~TwoWayRunner();
  TwoWayRunner(const TwoWayRunner&) = delete;
  TwoWayRunner& operator=(const TwoWayRunner&) = delete;

  // Runs the command; replies go to message.sender from message.recipient.
  // May block: up to 60 s for an HTTP answer, 300 s for a program.
  TwoWayOutcome Run(const TwoWayCommand& command, const TwoWayMessage& message,
                    const TwoWaySettings& settings);
  // After each pass of the worker: closes the kept connection when the
  // server has closed it.
  void AfterPass();

 private:
  TwoWayOutcome RunUrl(const TwoWayCommand& command, const TwoWayMessage& message,
                       const TwoWaySettings& settings);
  TwoWayOutcome RunMail(const TwoWayCommand& command, const TwoWayMessage& message,
                        const TwoWaySettings& settings);
  TwoWayOutcome RunProgram(const TwoWayCommand& command, const TwoWayMessage& message,
                           const TwoWaySettings& settings);
  void Reply(const TwoWayMessage& message, const TwoWaySettings& settings,
             std::string_view text);

  const char* tag_;
  KeepAliveConnection connection_;
};

}  // namespace gw
