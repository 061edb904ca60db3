// Fuzz properties of the delivery engine. See the header.
#include "relay/delivery/delivery_fuzz_check.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "relay/accounts/accounting.h"
#include "relay/core/settings.h"
#include "relay/delivery/deliver.h"
#include "relay/delivery/phone_pass.h"
#include "relay/routing/outbound_routing.h"

namespace relay {
namespace {

// True when text holds any byte below 0x20 or DEL (0x7F), so a CR, LF, tab or NUL that reaches a
// URL or a refusal text fails the input.
bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// One scratch data directory for the process, with the settings a test
// relay has.
struct ScratchDir {
  // Empty until PrepareOnce fills it; at process exit the destructor removes the whole tree and
  // ignores any error through ec.
  std::string path;
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

void PrepareOnce() {
  // The static ScratchDir's non-empty path marks the work as done, so every later input reuses the
  // same directory and settings.
  static ScratchDir scratch;
  if (!scratch.path.empty()) return;
  // The process id in the name keeps parallel fuzz processes apart, and the trailing slash lets
  // the file names below be appended directly.
  scratch.path = (std::filesystem::temp_directory_path() /
                  ("relay-delivery-fuzz-" + std::to_string(getpid())))
                     .string() + "/";
  const std::string& dir = scratch.path;
  std::filesystem::create_directories(dir);
  // The data directory and both INI file names are set before SetRelaySettings, so the settings
  // are taken with the scratch files in place.
  setenv("ZINT_DATA_DIR", dir.c_str(), 1);
  pradlo::SMSIniSetFilename(dir + "ORVIK.INI");
  pradlo::QuibIniSetFilename(dir + "QUIB.INI");
  pradlo::IniWriteString(dir + "QUIB.INI", "QUIB", "HostName", "relay.test");
  // One outbound MMS routing entry, so that RouteRecipientLines has something to match numbers and
  // addresses against.
  pradlo::IniWriteString(dir + "QUIB.INI", "Outbound MMS Routing", "acme", "+4478*,*@x.test");
  SetRelaySettings(RelaySettings());
}

}  // namespace

// The checks run in a fixed order and return at the first broken property. The whole input, NUL
// included, feeds the answer readers, while only the text before the NUL feeds the recipient
// builders.
std::string CheckDeliveryOnInput(const uint8_t* data, size_t size) {
  PrepareOnce();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  // With no NUL, nul is npos, substr takes the whole input as text, and the delivery step below is
  // skipped.
  const std::string_view text = input.substr(0, nul);

  // The readers of server answers.
  const std::string route = RouteFromAnswer(input);
  if (route.size() > kMaxRouteText) return "route of an answer too long";
  for (unsigned char c : route) {
    if (c <= ' ' || c == '<' || c == '>') return "route of an answer holds a stop character";
  }
  const std::string refusal = PreAuthRefusal(input);
  if (refusal.size() > 100 || HasControl(refusal)) return "refusal text not cut or not clean";

  DeliveryRequest request;
  size_t from = 0;
  // from <= size makes a trailing LF yield a final empty line: "a\n" gives "a" and "", and empty
  // text gives one empty line. The cap of 16 bounds the work per input.
  while (from <= text.size() && request.recipients.size() < 16) {
    size_t lf = text.find('\n', from);
    if (lf == std::string_view::npos) lf = text.size();
    request.recipients.emplace_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  for (const std::string& line : request.recipients) {
    const ParsedLine p = ParseRecipientLine(line);
    // A line with a type suffix must rejoin exactly, with bare followed by type_text giving the
    // address back.
    if (p.has_type && p.bare + p.type_text != p.address) return "line does not split whole";
  }
  const std::string joined = JoinRecipientLines(request.recipients);
  const std::string url = BuildMmsPreAuthUrl("http://h/", "MMSSend", "+4477001", joined, 1,
                                             size, {}, text);
  if (HasControl(url)) return "pre-authorisation URL holds a control character";

  std::vector<std::string> routed = request.recipients;
  // The result is not checked; the call only has to run without a crash on any lines.
  RouteRecipientLines("+4477001", routed, {}, {}, size);

  if (nul == std::string_view::npos) return {};
  request.sender_account = "+4477001";
  request.sender_address = "+4477001";
  // A per-process counter, so each delivery gets a new message number and store id; the first call
  // uses 0x11.
  static uint32_t number = 0x10;
  request.message_number = ++number;
  char id[32];
  std::snprintf(id, sizeof id, "20240705/21/%08X", request.message_number);
  request.store_id = id;
  // The PDU is every byte after the first NUL and may be empty.
  request.pdu.assign(data + nul + 1, data + size);
  std::string error;
  const int result = DeliverMMSMessage(request, &error);
  // Whatever the PDU, DeliverMMSMessage must answer 0 or 1, and its error text must stay on one
  // line.
  if (result != 0 && result != 1) return "result neither 0 nor 1";
  if (HasControl(error)) return "refusal text holds a control character";
  return {};
}

}  // namespace relay
