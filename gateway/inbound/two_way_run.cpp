// Running 2-way commands and sending their answers back as replies.
#include "gateway/inbound/two_way_run.h"

#include <cctype>
#include <cstdlib>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/code_pages.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/sms_reply.h"
#include "gateway/net/http_client.h"
#include "gateway/net/sockets.h"
#include "libs/pradlo/pradlo.h"
#include "platform/process.h"

namespace gw {

namespace {

constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";

// Only a "%" followed by two hex digits is decoded: "a%2Cb" gives "a,b", while "%zz" stays as it
// is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      size_t pos = i + 1;
      out += static_cast<char>(common::HexPairToByte(text, pos));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A header value on one line: control characters (CR and LF among them)
// are dropped, so no value can add a header.
std::string HeaderValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 32 && c != 0x7F) out += c;
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t start = common::SkipBlanks(text);
  return std::string(common::TrimRightView(text.substr(start)));
}

// "<name>: a,\r\n b\r\n" for the addresses of a comma-separated list.
std::string AddressHeader(std::string_view name, std::string_view list) {
  std::vector<std::string> addresses;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string address = Trim(HeaderValue(list.substr(start, comma == std::string_view::npos
                                                                  ? std::string_view::npos
                                                                  : comma - start)));
    if (!address.empty()) addresses.push_back(address);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (addresses.empty()) return {};
  std::string out = std::string(name) + ": ";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += " ";
    out += addresses[i];
    out += i + 1 < addresses.size() ? ",\r\n" : "\r\n";
  }
  return out;
}

// The value of a parameter of the mailto URL's query, decoded; found says
// whether it was there.
std::string MailParameter(std::string_view query, std::string_view name, bool* found) {
  *found = false;
  size_t start = 0;
  // Items are split at '&'; the first whose name before '=' equals name, in any case, wins, and
  // items without '=' are skipped. A present but empty value sets found with an empty result.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view item =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t equals = item.find('=');
    if (equals != std::string_view::npos && common::EqualsNoCase(item.substr(0, equals), name)) {
      *found = true;
      return PercentDecode(item.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return {};
}

// Body lines end in CR LF.
std::string CrLfLines(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // CR, LF and CR LF each become one CR LF: "a\rb\nc\r\nd" gives "a\r\nb\r\nc\r\nd".
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// What a command answered, as its reply's text: leading blanks skipped,
// and trailing line ends and blanks (a program's last line feed) trimmed
// as a text submitted on the web is.
std::string AnswerText(std::string_view text) {
  return std::string(common::TrimRightView(text.substr(common::SkipBlanks(text))));
}

// How RetrieveURL logs a command's request: the URL as the command shows
// it (the message's words as "****"; a URL the answer redirects to with its
// query values masked), and the answer without its body, the reply.
common::LogView ShownExchange(const TwoWayCommand& command) {
  // The URL's part after the host is what both the URL logged and the
  // request line hold: it is swapped for its shown form.
  auto after_host = [](const std::string& url) {
    // After the scheme's "://" the path starts at the next '/'; without a scheme the first '/'
    // starts it, and without a slash the path is empty.
    const size_t start = url.find("://");
    const size_t slash = url.find('/', start == std::string::npos ? 0 : start + 3);
    return slash == std::string::npos ? std::string() : url.substr(slash);
  };
  std::string path = after_host(command.command);
  common::TrimRight(path);
  std::string shown = after_host(command.shown);
  common::TrimRight(shown);
  common::LogView view;
  view.hide_answer_body = true;
  view.mask = [path = std::move(path), shown = std::move(shown)](std::string_view text) {
    // A request ("GET /path", "GET http://host/path" through a proxy) or a URL.
    size_t at = text.rfind("GET ", 0) == 0 ? 4 : 0;
    // Text that does not begin with '/' at that point has its path located after a scheme's "://";
    // with no scheme there is no path to swap.
    if (text.compare(at, 1, "/") != 0) {
      const size_t scheme = text.find("://", at);
      at = scheme == std::string_view::npos ? scheme : text.find('/', scheme + 3);
    }
    // Text whose path differs, such as a redirect target, or any text when the path is empty, only
    // gets its query values masked.
    if (path.empty() || at == std::string_view::npos || text.compare(at, path.size(), path) != 0) {
      return common::MaskMessageQuery(text);
    }
    std::string out(text);
    // The real path, which holds the message's words, is swapped for its shown form.
    out.replace(at, path.size(), shown);
    return out;
  };
  return view;
}

// An answer for the log: its status line and the size of its body, which
// may be the reply to send.
std::string AnswerSummary(const HttpFetch& fetch) {
  const std::string_view answer(fetch.response);
  // Example: "HTTP/1.1 200 OK (12 bytes of content)"; the line is trimmed, so a CR before the LF
  // is dropped.
  std::string line(common::TrimRightView(answer.substr(0, answer.find('\n'))));
  return line + " (" + std::to_string(fetch.body_length) + " bytes of content)";
}

}  // namespace

TwoWaySettings ReadTwoWaySettings() {
  TwoWaySettings s;
  s.proxy = pradlo::SMSIniGetProfileString("ORVIK", "2WayProxy");
  s.reply_same_server =
      common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "2WayReplySameServer"));
  s.copy_smpp_options = pradlo::SMSIniGetProfileString("ORVIK", "2WayReplyCopySMPPOptions");
  s.charset = pradlo::SMSIniGetProfileString("ORVIK", "ReceiveSMSCharset");
  // Read with "Yes" as the default, so an absent 2WayKeepAlive keeps connections open.
  s.keep_alive =
      common::IsTrueValue(pradlo::SMSIniGetProfileString("ORVIK", "2WayKeepAlive", "Yes"));
  // Read as a decimal number; an empty or non-numeric value gives 0, which RunProgram takes as no
  // conversion.
  s.default_code_page = static_cast<unsigned>(
      std::strtoul(pradlo::SMSIniGetProfileString("ORVIK", "DefaultCodePage").c_str(), nullptr, 10));
  // The e-mail domain comes from the [QUIB] section, "unknown" when absent.
  s.mail_domain = pradlo::QuibIniGetProfileString("QUIB", "SMSDomainName", "unknown");
  return s;
}

// Names are split at ',' or ';' and trimmed; for each, the message's "SMPPOption_<name>=" item is
// looked up without regard to case and the item holding it is copied, trimmed, up to its ';'.
// Copies are joined by ';' in the order of names, and names the message lacks are skipped.
std::string CopyReplySmppOptions(std::string_view message_options, std::string_view names) {
  std::string out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find_first_of(",;", start);
    std::string name = Trim(names.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                              : end - start));
    if (!name.empty()) {
      std::string key = std::string(kSmppOptionPrefix) + name + "=";
      size_t found = common::FindNoCase(message_options, key);
      if (found != common::kNone) {
        size_t item_start = found - key.size();
        size_t item_end = message_options.find(';', found);
        std::string item = Trim(message_options.substr(
            item_start, item_end == std::string_view::npos ? std::string_view::npos
                                                           : item_end - item_start));
        if (!out.empty()) out += ";";
        out += item;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool FormatTwoWayMail(std::string_view mailto, std::string_view sender,
                      std::string_view domain, std::string_view text, std::string& mail,
                      std::string& address) {
  mail.clear();
  // The "mailto:" scheme is skipped by its length; min keeps a shorter string in range.
  std::string_view rest = mailto.substr(std::min(mailto.size(), std::string_view("mailto:").size()));
  size_t question = rest.find('?');
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  address = PercentDecode(rest.substr(0, question));
  // Without an '@' no mail is formatted; address still holds the decoded text, which RunMail puts
  // in its error reply.
  if (address.find('@') == std::string::npos) return false;

  // The sender's part before any '@', at the configured domain, is the From address; both pass
  // through HeaderValue, so neither can add a header.
  std::string from(sender.substr(0, sender.find('@')));
  mail = "From: " + HeaderValue(from) + "@" + HeaderValue(domain) + "\r\n";
  mail += AddressHeader("To", address);
  bool found = false;
  std::string value = MailParameter(query, "to", &found);
  // A "to" parameter adds a second To header after the address's own.
  if (found) mail += AddressHeader("To", value);
  value = MailParameter(query, "cc", &found);
  if (found) mail += AddressHeader("Cc", value);
  value = MailParameter(query, "bcc", &found);
  if (found) mail += AddressHeader("Bcc", value);
  std::string subject = MailParameter(query, "subject", &found);
  // Without a subject parameter the subject is "SMS".
  mail += "Subject: " + (found ? HeaderValue(subject) : std::string("SMS")) + "\r\n";
  mail += "Content-type: text/plain; charset=\"utf-8\"\r\n\r\n";
  std::string body = MailParameter(query, "body", &found);
  // A body parameter replaces the message text.
  mail += CrLfLines(found ? std::string_view(body) : text);
  mail += "\r\n";
  return true;
}

// The kept connection closes with the runner.
TwoWayRunner::~TwoWayRunner() { CloseKeepAlive(connection_); }

// Between passes, an open kept connection is closed when WaitForSocketData returns 0, the same
// test RunUrl makes before reusing one.
void TwoWayRunner::AfterPass() {
  if (connection_.IsOpen() && WaitForSocketData(connection_.socket) == 0) {
    CloseKeepAlive(connection_);
  }
}

TwoWayOutcome TwoWayRunner::Run(const TwoWayCommand& command, const TwoWayMessage& message,
                                const TwoWaySettings& settings) {
  // The shown form keeps the message's words out of the log.
  DebugLogF(tag_, "Executing %s", command.shown.c_str());
  switch (command.kind) {
    case TwoWayKind::Url:
      return RunUrl(command, message, settings);
    case TwoWayKind::Mail:
      return RunMail(command, message, settings);
    case TwoWayKind::Program:
      return RunProgram(command, message, settings);
  }
  // Reached only by a value outside the three kinds.
  return TwoWayOutcome::Done;
}

TwoWayOutcome TwoWayRunner::RunUrl(const TwoWayCommand& command, const TwoWayMessage& message,
                                   const TwoWaySettings& settings) {
  KeepAliveConnection* keep = nullptr;
  // With keep-alive on, an open connection is reused only when its key matches this URL and proxy
  // and WaitForSocketData does not return 0; otherwise it is closed first. With keep-alive off,
  // any open one is closed and no connection is passed on.
  if (settings.keep_alive) {
    if (connection_.IsOpen() &&
        (connection_.key != KeepAliveKeyForUrl(command.command, settings.proxy) ||
         WaitForSocketData(connection_.socket) == 0)) {
      CloseKeepAlive(connection_);
    }
    keep = &connection_;
  } else {
    CloseKeepAlive(connection_);
  }
  HttpFetch fetch;
  if (!RetrieveURL(command.command, settings.proxy, fetch, 0, true, keep,
                   kTwoWayHttpTimeoutSeconds, 0, ShownExchange(command))) {
    DebugLogF(tag_, "Request failed:  %s", command.shown.c_str());
    // A failed request returns NotCompleted and sends no reply.
    return TwoWayOutcome::NotCompleted;
  }
  // The status starts at the first non-space after the first space. Only a digit other than '2' is
  // an error: "HTTP/1.1 404 Not Found" gives HttpError, "HTTP/1.1 204" passes, and a missing or
  // non-digit status passes too.
  size_t space = fetch.response.find(' ');
  size_t status = space == std::string::npos ? fetch.response.size()
                                             : common::SkipSpaces(fetch.response, space);
  if (status < fetch.response.size() && fetch.response[status] >= '0' &&
      fetch.response[status] <= '9' && fetch.response[status] != '2') {
    DebugLogF(tag_, "HTTP response indicates error:  %s", AnswerSummary(fetch).c_str());
    return TwoWayOutcome::HttpError;
  }
  if (!command.capture) {
    DebugLogF(tag_, "Response:  %s", AnswerSummary(fetch).c_str());
    return TwoWayOutcome::Done;
  }
  // A captured answer must be text/plain, in any case and with any parameters; otherwise the
  // sender gets an error reply naming the type.
  if (!common::StartsWithNoCase(fetch.content_type, "text/plain")) {
    Reply(message, settings,
          "Command not completed.  Request returned invalid content type:  " +
              fetch.content_type);
    return TwoWayOutcome::Done;
  }
  // The body follows header_length bytes, clamped to the response's size.
  std::string body = AnswerText(std::string_view(fetch.response).substr(
      std::min(fetch.header_length, fetch.response.size())));
  if (body.empty()) {
    DebugLog(tag_, "Command response is blank, no reply will be sent");
    return TwoWayOutcome::Done;
  }
  // The answer is converted from ReceiveSMSCharset to UTF-8, the reverse of the conversion
  // GetProgramToExecute applies to the request's values.
  if (!settings.charset.empty() && !common::EqualsNoCase(settings.charset, "utf-8")) {
    unsigned code_page = common::CharsetToCodePage(settings.charset);
    if (code_page != 0) {
      DebugLogF(tag_, "Converting character set for 2-way command response to %s",
                settings.charset.c_str());
      common::CodePageToUtf8(body, code_page);
    }
  }
  // Cut at a character boundary so the reply never ends inside a UTF-8 sequence.
  common::CutAtUtf8Boundary(body, kMaxReplyText);
  Reply(message, settings, body);
  return TwoWayOutcome::Done;
}

TwoWayOutcome TwoWayRunner::RunMail(const TwoWayCommand& command, const TwoWayMessage& message,
                                    const TwoWaySettings& settings) {
  std::string mail;
  std::string address;
  if (!FormatTwoWayMail(command.command, message.sender, settings.mail_domain,
                        command.mail_text, mail, address)) {
    Reply(message, settings,
          "Invalid e-mail recipient: " + address +
              ".  Please specify a valid e-mail address to start the text of your message.");
    return TwoWayOutcome::Done;
  }
  std::string path;
  // The mail is written under QUIBOUT/ of the program data directory; a failure returns
  // NotCompleted with no reply.
  if (!PublishUniqueFile(pradlo::GetProgramDataDirectory() + "QUIBOUT/", "RFC", mail, false,
                         path)) {
    DebugLogF(tag_, "Error creating the mail file for %s", address.c_str());
    return TwoWayOutcome::NotCompleted;
  }
  DebugLogF(tag_, "Created %s", path.c_str());
  return TwoWayOutcome::Done;
}

TwoWayOutcome TwoWayRunner::RunProgram(const TwoWayCommand& command,
                                       const TwoWayMessage& message,
                                       const TwoWaySettings& settings) {
  // The program runs from its argument list with a timeout; capture and the output limit are
  // passed through.
  plat::SpawnResult result = plat::RunProcess(command.argv, kTwoWayProgramTimeoutMs,
                                              command.capture, kMaxProgramOutput);
  if (!result.started) {
    DebugLogF(tag_, "Error starting %s", command.argv.empty() ? "" : command.argv[0].c_str());
    Reply(message, settings,
          "Command not completed.  System error executing associated command.");
    return TwoWayOutcome::Done;
  }
  // A program stopped for time still has its output handled below.
  if (result.timed_out) DebugLogF(tag_, "Command did not finish in time and was stopped");
  if (!command.capture) return TwoWayOutcome::Done;
  DebugLogF(tag_, "Command output:  %zu bytes", result.output.size());
  std::string output = std::move(result.output);
  // Output is read in DefaultCodePage when one is set; 0 leaves it as it is.
  if (settings.default_code_page != 0) common::CodePageToUtf8(output, settings.default_code_page);
  output = AnswerText(output);
  if (output.empty()) {
    DebugLog(tag_, "Command response is blank, no reply will be sent");
    return TwoWayOutcome::Done;
  }
  Reply(message, settings, output);
  return TwoWayOutcome::Done;
}

void TwoWayRunner::Reply(const TwoWayMessage& message, const TwoWaySettings& settings,
                         std::string_view text) {
  if (message.receipt) {
    // A catch-all command answers receipts too; an SMS for each would cost
    // the handset's owner for messages nobody wrote.
    DebugLog(tag_, "No reply is sent in answer to a delivery receipt");
    return;
  }
  // The reply takes the route the message came in on only with 2WayReplySameServer; otherwise the
  // route is empty.
  std::string route = settings.reply_same_server ? message.route_name : std::string();
  // The reply goes to the message's sender from the number it was sent to, carrying the SMPP
  // options named by 2WayReplyCopySMPPOptions.
  BuildSMSReply(message.sender, message.recipient, text, route,
                CopyReplySmppOptions(message.smpp_options, settings.copy_smpp_options));
}

}  // namespace gw
