// Properties of the route workers' readers of outside input.
#include "relay/routes/mm7/route_fuzz_check.h"

#include <string_view>
#include <vector>

#include "libs/pradlo/pradlo.h"
#include "relay/mms/message_types.h"
#include "relay/net/http_digest.h"
#include "relay/routes/mm7/mm7_transport.h"

namespace relay {
namespace {

// Every byte below 32 counts, including tab, CR and LF. The unsigned cast keeps bytes of 128 and
// above out.
bool HasControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32) return true;
  }
  return false;
}

std::string CheckAnswer(std::string_view input) {
  // Each answer is judged under all four combinations of report and escape_ids. The first broken
  // property is returned.
  for (bool report : {false, true}) {
    for (bool escape : {false, true}) {
      Mm7Judgement j = JudgeMm7Response(input, report, escape, "2001,4000,4006,4007", "1000");
      if (j.error.size() > 499 || HasControl(j.error)) return "LastError past 499 or with a control character";
      if (j.status_text.size() > 1023) return "StatusText past 1023";
      if (j.peer_message_id.size() > 256) return "peer MessageID past its bound";
      // A report may only succeed, wait for a retry or be challenged. Permanent and Unknown break
      // the property.
      if (report && j.verdict != Mm7Verdict::Success && j.verdict != Mm7Verdict::Temporary &&
          j.verdict != Mm7Verdict::Authenticate) {
        return "a report judged as something else than success, retry or challenge";
      }
      if (j.verdict == Mm7Verdict::Success && !j.error.empty()) return "a success with an error text";
    }
  }
  return "";
}

std::string CheckMms(const uint8_t* data, size_t size) {
  // The result is ignored; the call only has to run over any bytes without failing.
  GetMMSMessageType(data, size);
  std::vector<std::string> list;
  GetRecipientsFromMMSHeader(data, data + size, list);
  for (const std::string& line : list) {
    if (line.size() > 499) return "recipient line past 499";
    // Every header recipient line must start with TO:, CC: or BCC:.
    if (line.rfind("TO:", 0) != 0 && line.rfind("CC:", 0) != 0 && line.rfind("BCC:", 0) != 0) {
      return "recipient line without its kind";
    }
  }
  return "";
}

std::string CheckChallenge(std::string_view challenge) {
  std::string value;
  for (const char* name : {"realm", "nonce", "qop", "opaque"}) {
    // A limit of 250 must yield values of at most 249 characters.
    if (GetAuthParameter(challenge, name, value, 250) && value.size() > 249) return "parameter past its size";
  }
  const std::string ini = pradlo::GetProgramDataDirectory() + "VASPOUT/FUZZ/DIGEST.INI";
  // The lowest bit of the first byte chooses proxy or server challenges, so the corpus covers
  // both.
  bool proxy = !challenge.empty() && (challenge[0] & 1) != 0;
  SaveDigestChallenge(ini, proxy, challenge);
  std::string line = CreateDigestAuthorization(ini, "u", "p", "mm7");
  // The authorization line must end in CRLF, with no control byte before it, so a challenge cannot
  // inject header lines.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return "authorization without its line end";
  if (HasControl(std::string_view(line).substr(0, line.size() - 2))) return "authorization line with a control character";
  return "";
}

}  // namespace

std::string CheckRouteInput(const uint8_t* data, size_t size) {
  // An empty input has no target byte and passes, as does any unknown first byte.
  if (size == 0) return "";
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0]) {
    case 'A': return CheckAnswer(rest);
    case 'M': return CheckMms(data + 1, size - 1);
    case 'D': return CheckChallenge(rest);
    default: return "";
  }
}

}  // namespace relay
