// The phone side's properties on any input; see phone_fuzz_check.h.
#include "relay/phone/phone_fuzz_check.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "common/strings/request_text.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "relay/core/settings.h"
#include "relay/mms/version_fit.h"
#include "relay/phone/file_requests.h"
#include "relay/phone/mm1_intake.h"
#include "relay/phone/mm1_request.h"
#include "relay/phone/msisdn.h"

namespace relay {
namespace {

// Upper bound on the confirmation body the MM1 check accepts.
constexpr size_t kMaxConfirmation = 2048;
// Compared with each recorded delivery's recipient count.
constexpr size_t kMaxLines = 1000001;  // the recipient lines and the AutoBCC line

// Deliveries seen by the MM1 check; cleared before each ProcessMM1Request call so each input is
// judged only on its own deliveries.
std::vector<DeliveryRequest> g_recorded;

// Delivery function that keeps a copy and returns 1, where the read-report tests' refusing
// recorder returns 0; nothing is queued.
int RecordOnly(DeliveryRequest& request, std::string*) {
  g_recorded.push_back(request);
  return 1;
}

bool HasLineBreak(std::string_view text) {
  // The explicit length of 3 keeps the NUL in the set; a bare literal would end at it and test
  // only CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Reads without blocking until recv gives 0 or an error such as no data waiting, so it returns
// only what was already written. It is called after ProcessMM1Request has returned.
std::string Drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

bool SetUpMM1Fuzz() {
  const std::string ini = pradlo::QuibIniFilename();
  if (!pradlo::IniWriteString(ini, "QUIB", "MSISDNHeader", "X-MSISDN") ||
      !pradlo::IniWriteString(ini, "QUIB", "MSISDNHeaderGateways", "127.0.0.1") ||
      !pradlo::IniWriteString(ini, "QUIB", "MSISDNHeaderDefaultCountryCode", "44") ||
      !pradlo::IniWriteString(ini, "QUIB", "RouteEAIFDeliveryReport", "Yes") ||
      !pradlo::IniWriteString(ini, "QUIB", "HostName", "mmsc.test")) {
    return false;
  }
  RelaySettings settings;
  LoadRelaySettings(settings, false);
  SetRelaySettings(settings);
  quibdll::MmsUserRecord user;
  user.SetPhoneNumber("+447700900001");
  user.SetPassword("pw");
  quibdll::VaspAccountRecord vasp;
  vasp.SetName("acme");
  vasp.SetPassword("s3cret");
  vasp.SetEnabled(true);
  vasp.SetMm1Submit(true);
  return quibdll::QuibAddUser(user) && quibdll::VASPAddUser(vasp);
}

std::string CheckMM1OnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // For "/+447700900001=pw\nX-MSISDN: 07700900123\n\nPDU", the head is the two lines before the
  // empty line and the PDU is "PDU". Without "\n\n" the whole input is head and the PDU is empty.
  const size_t split = input.find("\n\n");
  std::string_view head = input.substr(0, split);
  std::string_view pdu = split == std::string_view::npos ? std::string_view() : input.substr(split + 2);
  std::string request = "POST ";
  // Each LF becomes CRLF, and CR and NUL bytes are dropped, so only the added line ends reach the
  // parser.
  for (char c : head) {
    if (c == '\n') {
      request += "\r\n";
    } else if (c != '\r' && c != '\0') {
      request += c;
    }
  }
  // A head with no line break is only the request line, so a version is added; a multi-line head
  // keeps its first line as given.
  if (request.find("\r\n") == std::string::npos) request += " HTTP/1.1";
  request += "\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
             std::to_string(pdu.size()) + "\r\n\r\n";
  // Covers the added content headers and the empty line, taken before the PDU is appended.
  const size_t header_length = request.size();
  request.append(pdu);

  const MM1RequestPath path = ParseMM1RequestPath(request);
  if (path.user.size() > kMaxPathUser || path.password.size() > kMaxPathPassword) return "path credentials past their bounds";
  size_t parameter_bytes = 0;
  for (const std::string& p : path.parameters) parameter_bytes += p.size();
  if (parameter_bytes > kMaxRequestParameters) return "request parameters past their bound";
  const std::string number = RequestMsisdn(request, "127.0.0.1");
  for (unsigned char c : number) {
    if (c < ' ') return "control character in a header's number";
  }

  int fds[2];
  // Without a socket pair nothing can be checked, so the input counts as passing.
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return "";
  HttpExchange exchange;
  exchange.socket = fds[0];
  exchange.client = "127.0.0.1";
  exchange.request = request;
  exchange.header_length = header_length;
  exchange.http11 = true;
  exchange.keep_alive = true;
  g_recorded.clear();
  // The handler writes its answer to fds[0] and hands deliveries to RecordOnly; the answer is then
  // read back from fds[1].
  const bool handled = ProcessMM1Request(exchange, RecordOnly);
  const std::string answer = Drain(fds[1]);
  ::close(fds[0]);
  ::close(fds[1]);

  for (const DeliveryRequest& r : g_recorded) {
    if (r.recipients.size() > kMaxLines) return "more recipient lines than kept";
    for (const std::string& line : r.recipients) {
      if (HasLineBreak(line)) return "line break in a recipient line";
    }
    if (HasLineBreak(r.sender_address) || HasLineBreak(r.store_id)) return "line break in a sender or id";
  }
  // A request that was not handled must leave the socket silent.
  if (!handled) return answer.empty() ? "" : "answered a request it did not handle";
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return "answer without a header block";
  const std::string_view body = std::string_view(answer).substr(end + 4);
  // The exact text "Content-Length: N\r\n" must appear inside the header block: a 12-byte body
  // needs "Content-Length: 12\r\n" before the first empty line.
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const size_t at = answer.find(length);
  if (at == std::string::npos || at > end) return "Content-Length differs from the body";
  if (!body.empty()) {
    if (body.size() > kMaxConfirmation) return "confirmation past its buffer";
    // A non-empty body must open with the message-type field byte 0x8C.
    if (static_cast<uint8_t>(body[0]) != 0x8C) return "confirmation without its message type";
  }
  return "";
}

// The first line is the request word, the second the Range value and the rest the stored file;
// missing lines leave empty parts.
std::string CheckFileRequestOnInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first_end = input.find('\n');
  const std::string_view word = input.substr(0, first_end);
  std::string_view rest = first_end == std::string_view::npos ? std::string_view() : input.substr(first_end + 1);
  const size_t second_end = rest.find('\n');
  const std::string_view range = rest.substr(0, second_end);
  const std::string_view stored = second_end == std::string_view::npos ? std::string_view() : rest.substr(second_end + 1);

  const std::string path = FileRequestPath(word);
  if (!path.empty() && (path[0] == '/' || path.back() == '/')) return "path not relative";
  if (path.find('\\') != std::string::npos) return "backslash left in a path";
  size_t start = 0;
  // Walks every '/'-separated segment; for "x/y" they are "x" and "y". The "<=" makes an empty
  // path run once with an empty segment, which is allowed only there.
  while (start <= path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    const std::string_view part = std::string_view(path).substr(start, stop - start);
    if (part == ".." || part == "." || part.empty()) {
      if (!path.empty()) return "path leaves or repeats its directory";
    }
    for (unsigned char c : part) {
      if (c < ' ') return "control character in a path";
    }
    start = stop + 1;
  }

  uint64_t first = 0, last = 0;
  bool satisfiable = false;
  // The range is judged against the stored file's size, and a satisfiable range must lie wholly
  // inside it.
  if (ParseByteRange(range, stored.size(), first, last, satisfiable) && satisfiable &&
      !(first <= last && last < stored.size())) {
    return "a satisfiable range outside the file";
  }

  // For each version byte, fitting must not lengthen the message, and a second fit must report no
  // change and leave the text as it was.
  for (uint8_t version : {uint8_t{0x90}, uint8_t{0x91}, uint8_t{0x92}, uint8_t{0x93}}) {
    std::string fitted(stored);
    FitMmsToVersion(fitted, version);
    if (fitted.size() > stored.size()) return "fitting made a message longer";
    std::string again = fitted;
    if (FitMmsToVersion(again, version) || again != fitted) return "fitting twice changed more";
  }
  return "";
}

}  // namespace relay
