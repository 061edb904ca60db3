// Routing of received MMS and the receive callback; see mms_routing.h.
#include "gateway/inbound/mms_routing.h"

#include "common/http/receive_callback.h"
#include "common/mime/mms_headers.h"
#include "common/strings/placeholders.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/two_way.h"
#include "gateway/net/http_client.h"
#include "gateway/net/quib_relay.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"

namespace gw {

namespace {

constexpr char kVaspTag[] = "RouteInboundMMSToVASP";
constexpr char kEMailTag[] = "RouteInboundMMSToEMail";
constexpr char kEmbedTag[] = "CheckEmbedSenderAddress";
constexpr uint8_t kFieldContentLocation = 0x83;
constexpr uint8_t kFieldContentType = 0x84;
constexpr uint8_t kFieldFrom = 0x89;
constexpr uint8_t kFieldMmsVersion = 0x8D;
constexpr uint8_t kFieldTransactionId = 0x98;
constexpr uint8_t kMSendReq = 0x80;
constexpr uint8_t kMRetrieveConf = 0x84;
constexpr uint8_t kFieldMessageId = 0x8B;
constexpr uint8_t kFieldMessageType = 0x8C;
constexpr uint8_t kFieldSubject = 0x96;
constexpr uint8_t kFieldTo = 0x97;
constexpr uint8_t kMDeliveryInd = 0x86;
constexpr uint8_t kAddressPresent = 0x80;
// Addresses taken from a subject are cut at 149 characters, and Message-IDs at 499 bytes on a
// UTF-8 boundary.
constexpr size_t kMaxEmbeddedAddress = 149;
constexpr size_t kMaxMessageId = 499;
constexpr uint32_t kRelayAnswerSeconds = 1800;
constexpr std::string_view kTypeSuffix = "/TYPE=";
// Number of fresh unique names tried in the VASP queue before routing gives up with Failed.
constexpr int kMaxQueueNames = 1000;

// Keeps every byte from 0x20 up except 0x7F, so UTF-8 sequences survive while CR, LF and other
// control bytes are dropped, and a value stays on its one INI line.
std::string DropControlBytes(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out += c;
  }
  return out;
}

// In WSP, a value's first octet from 32 to 127 starts a Text-string; lower octets start a length
// and higher ones a short integer.
bool IsTextStart(uint8_t c) { return c >= 32 && c <= 127; }

// The text value of a field (field octet and value); false when the value
// is not a text.
bool FieldText(const std::vector<uint8_t>& field, std::string& text) {
  // field[0] is the field octet, so the value starts at field[1].
  if (field.size() < 2 || !IsTextStart(field[1])) return false;
  const uint8_t* p = field.data() + 1;
  return common::DecodeTextString(p, field.data() + field.size(), text);
}

// An Encoded-string-value: the text, and the charset's name when it has one.
bool EncodedText(const uint8_t* p, const uint8_t* end, std::string& text, std::string& charset) {
  charset.clear();
  if (p >= end) return false;
  if (IsTextStart(*p)) return common::DecodeTextString(p, end, text);
  uint32_t length = 0;
  if (!common::DecodeValueLength(p, end, length)) return false;
  const uint8_t* value_end = p + length;
  uint32_t number = 0;
  if (!common::DecodeIntegerValue(p, value_end, number)) return false;
  charset = common::WspCharsetName(number);
  return common::DecodeTextString(p, value_end, text);
}

// The From field's address: utf-8 or plain text as it stands, another
// charset as "?<charset>?<address>". Empty for insert-address or a bad value.
std::string FromAddress(const InboundMms& mms) {
  std::vector<uint8_t> field;
  if (!FindInboundMmsField(mms, kFieldFrom, field) || field.size() < 2) return "";
  const uint8_t* p = field.data() + 1;
  const uint8_t* end = field.data() + field.size();
  uint32_t length = 0;
  if (!common::DecodeValueLength(p, end, length) || p >= end || *p != kAddressPresent) return "";
  ++p;
  std::string text, charset;
  if (!EncodedText(p, end, text, charset)) return "";
  if (!charset.empty() && !common::EqualsNoCase(charset, "utf-8")) return "?" + charset + "?" + text;
  return text;
}

// FindNoCase's result is used as the index just past the match, so for "+123/TYPE=PLMN" it is 10
// and the result is "+123"; an address without "/TYPE=" comes back whole.
std::string WithoutTypeSuffix(const std::string& address) {
  const size_t after = common::FindNoCase(address, kTypeSuffix);
  return after == common::kNone ? address : address.substr(0, after - kTypeSuffix.size());
}

std::string ProgramDataPath(const std::string& tail) { return pradlo::GetProgramDataDirectory() + tail; }

// The route becomes part of a path, so a name that is not a plain file name is refused before
// VASP.INI is read; a VASP counts only when its Protocol key is non-empty.
bool HasVaspProtocol(const std::string& route) {
  if (!common::IsPlainFileName(route)) return false;
  const std::string ini = pradlo::GetVaspConfigDir() + "VASPOUT/" + route + "/VASP.INI";
  return !pradlo::IniGetString(ini, "VASP", "Protocol").empty();
}

}  // namespace

// The directory comes from VASPQDir or defaults to VASPQ/ under the program data directory; it
// gets a trailing slash and is created on every call.
std::string GetVASPQueueDirectory() {
  std::string dir = pradlo::QuibIniGetProfileString("QUIB", "VASPQDir");
  if (dir.empty()) dir = ProgramDataPath("VASPQ/");
  if (dir.back() != '/') dir += '/';
  plat::CreateDirectoryPath(dir);
  return dir;
}

// Three forms: "localuser:bob" becomes "bob@<DomainName>" (HostName, default "zintsms", when
// DomainName is empty) if bob is a receiving account; an empty value or one with '@' is kept as
// is; any other value is a VASP name, kept only when it has a Protocol. An empty result is both
// "no setting" and "refused".
std::string ResolveMMSRouting(const std::string& setting) {
  std::string routing = DropControlBytes(setting);
  constexpr std::string_view kLocalUser = "localuser:";
  if (common::StartsWithNoCase(routing, kLocalUser)) {
    const std::string user = routing.substr(kLocalUser.size());
    if (!IsReceivingAccount(user)) return "";
    std::string domain = pradlo::QuibIniGetProfileString("QUIB", "DomainName");
    if (domain.empty()) domain = pradlo::QuibIniGetProfileString("QUIB", "HostName", "zintsms");
    return user + "@" + domain;
  }
  if (routing.empty() || routing.find('@') != std::string::npos) return routing;
  return HasVaspProtocol(routing) ? routing : "";
}

void CheckEmbedSenderAddress(const InboundMms& mms, std::string& routing) {
  if (!common::IsTrueValue(pradlo::QuibIniGetProfileString("QUIB", "EmbedSenderAddressEnabled"))) return;
  std::vector<uint8_t> field;
  if (!FindInboundMmsField(mms, kFieldSubject, field)) return;
  std::string subject, charset;
  if (!EncodedText(field.data() + 1, field.data() + field.size(), subject, charset)) return;
  // The subject is the sender's words: only the address found in it is logged.
  size_t at = common::FindNoCase(subject, "(FM:");
  if (at == common::kNone) return;
  // FindNoCase returns the index after "(FM:", so spaces between the tag and the address are
  // skipped here.
  at = common::SkipSpaces(subject, at);
  std::string address;
  while (at < subject.size() && address.size() < kMaxEmbeddedAddress) {
    const unsigned char c = static_cast<unsigned char>(subject[at]);
    // The address ends at a space or control byte, ')' or DEL.
    if (c <= ' ' || c == ')' || c == 0x7F) break;
    address += subject[at++];
  }
  if (address.empty()) return;
  if (address.find('@') == std::string::npos) {
    std::string domain = pradlo::QuibIniGetProfileString("QUIB", "EmbedSenderDefaultDomain");
    if (domain.empty()) domain = pradlo::QuibIniGetProfileString("QUIB", "DomainName");
    domain = DropControlBytes(domain);
    if (domain.empty()) return;
    address += "@" + domain;
  }
  DebugLogF(kEmbedTag, "Routing to embedded sender address %s", address.c_str());
  routing = address;
}

// A message without a readable Message-Type, or an m-delivery-ind, is a report. For a report, a
// given to argument becomes the recipient and the PDU's To becomes the sender. Otherwise the
// recipient is the to argument or else the To field, and the sender is the From address.
VaspQueueKeys MakeVaspQueueKeys(const std::string& route, const std::string& to_argument,
                                const InboundMms& mms) {
  VaspQueueKeys keys;
  std::vector<uint8_t> field;
  const bool report = !FindInboundMmsField(mms, kFieldMessageType, field) || field.size() < 2 ||
                      field[1] == kMDeliveryInd;
  auto for_route = [&](const std::string& address) {
    // For route "acme", "+111/TYPE=PLMN" becomes "+111/TYPE=VASP:acme".
    return WithoutTypeSuffix(address) + "/TYPE=VASP:" + route;
  };
  std::string to = to_argument;
  if (report && !to.empty()) {
    keys.recipient = for_route(to);
    to.clear();
    // field is reused here; when To is missing or not text, to stays empty and no sender is set.
    if (FindInboundMmsField(mms, kFieldTo, field)) FieldText(field, to);
  } else if (to.empty() && FindInboundMmsField(mms, kFieldTo, field)) {
    FieldText(field, to);
  }
  if (report) {
    if (!to.empty()) {
      keys.sender = WithoutTypeSuffix(to);
      // A report's sender without '@' is taken as a phone number.
      if (keys.sender.find('@') == std::string::npos) keys.sender += "/TYPE=PLMN";
    }
  } else if (!to.empty()) {
    keys.recipient = for_route(to);
  }
  std::string id;
  if (FindInboundMmsField(mms, kFieldMessageId, field) && FieldText(field, id)) {
    common::CutAtUtf8Boundary(id, kMaxMessageId);
    keys.message_id = id;
  }
  if (!report) keys.sender = FromAddress(mms);
  // Every key is stripped of control bytes before it reaches the .INI.
  keys.recipient = DropControlBytes(keys.recipient);
  keys.sender = DropControlBytes(keys.sender);
  keys.message_id = DropControlBytes(keys.message_id);
  return keys;
}

MmsRouteResult RouteInboundMMSToVASP(const std::string& route, const std::string& to, const InboundMms& mms) {
  // A route containing '@' is an e-mail address, so VASP queueing is bypassed.
  if (route.find('@') != std::string::npos) {
    DebugLogF(kEMailTag, "Routing inbound MMS to e-mail address:  %s", route.c_str());
    return RouteInboundMMSToEMail(route, to, mms);
  }
  DebugLogF(kVaspTag, "Routing inbound MMS to VASP:  %s", route.c_str());
  const VaspQueueKeys keys = MakeVaspQueueKeys(route, to, mms);
  const std::string dir = GetVASPQueueDirectory();
  const std::string_view pdu(reinterpret_cast<const char*>(mms.message.data()), mms.message.size());
  for (int attempt = 0; attempt < kMaxQueueNames; ++attempt) {
    const std::string base = UniqueFileName("", "", NextUniqueId(), "");
    const std::string ini = dir + base + ".INI";
    // Names already used by either file are skipped without writing anything.
    if (plat::FileExists(ini) || plat::FileExists(dir + base + ".MMS")) continue;
    // The .INI is complete before the .MMS appears: the relay claims entries
    // by their .MMS.
    bool written = true;
    if (!keys.recipient.empty()) written = pradlo::IniWriteString(ini, "Recipients", "Recip1", keys.recipient);
    if (written && !keys.sender.empty()) {
      written = pradlo::IniWriteString(ini, "Routing", "SenderAddress", keys.sender);
    }
    if (written && !keys.message_id.empty()) {
      written = pradlo::IniWriteString(ini, "Routing", "MessageID", keys.message_id);
    }
    // With no key to write, an empty .INI is still created, so each .MMS has its .INI.
    if (written && !plat::FileExists(ini)) written = plat::WriteWholeFileAtomic(ini, "");
    if (!written) {
      DebugLogF(kVaspTag, "Error writing %s", ini.c_str());
      plat::RemoveFile(ini);
      return MmsRouteResult::Failed;
    }
    const plat::FileError published = plat::PublishFile(dir, base + ".MMS", pdu);
    // Another writer took the .MMS name between the check and the publish; the .INI is removed and
    // a new name is tried.
    if (published == plat::FileError::Exists) {
      plat::RemoveFile(ini);
      continue;
    }
    if (published != plat::FileError::Ok) {
      DebugLogF(kVaspTag, "Error writing %s%s.MMS", dir.c_str(), base.c_str());
      plat::RemoveFile(ini);
      return MmsRouteResult::Failed;
    }
    DebugLogF(kVaspTag, "Created %s%s.MMS", dir.c_str(), base.c_str());
    return MmsRouteResult::Routed;
  }
  DebugLogF(kVaspTag, "No free name in %s", dir.c_str());
  return MmsRouteResult::Failed;
}

// Only an m-retrieve-conf is turned into an m-send-req. Message-Type, Transaction-ID and
// MMS-Version come first, then To set to the address, then From, then every other field from 0x81
// to 0x98 in numeric order except Content-Location, and Content-Type last. The original body after
// its Content-Type is appended unchanged.
bool BuildEMailSubmission(const std::string& address, const InboundMms& mms, std::vector<uint8_t>& out) {
  std::vector<uint8_t> field;
  if (!FindInboundMmsField(mms, kFieldMessageType, field) || field.size() < 2 || field[1] != kMRetrieveConf) {
    return false;
  }
  MmsHeaderBlock block;
  const uint8_t send_req[] = {kFieldMessageType, kMSendReq};
  block.Append(send_req);
  block.CopyField(mms, kFieldTransactionId);
  block.CopyField(mms, kFieldMmsVersion);
  block.AppendText(kFieldTo, DropControlBytes(address));
  block.CopyField(mms, kFieldFrom);
  for (unsigned f = 0x81; f <= kFieldTransactionId; ++f) {
    if (f == kFieldContentLocation || f == kFieldContentType || f == kFieldFrom || f == kFieldMessageType ||
        f == kFieldMmsVersion || f == kFieldTo || f == kFieldTransactionId) {
      continue;
    }
    block.CopyField(mms, static_cast<uint8_t>(f));
  }
  block.CopyField(mms, kFieldContentType, true);
  out = block.bytes();
  common::MmsHeaderText headers;
  common::RenderMmsHeaders(mms.message.data(), mms.message.data() + mms.message.size(), {}, headers);
  // When the header walk finds no Content-Type end, the submission has headers only.
  if (headers.content_type_end > 0) out.insert(out.end(), mms.message.begin() + headers.content_type_end, mms.message.end());
  return true;
}

MmsRouteResult RouteInboundMMSToEMail(const std::string& address, const std::string& to, const InboundMms& mms) {
  (void)to;  // the relay learns the recipient from the m-send-req's To
  std::vector<uint8_t> submission;
  // A report comes back Unroutable, which no retry changes; no answer or a status other than 200
  // comes back Failed, which may succeed later.
  if (!BuildEMailSubmission(address, mms, submission)) {
    // A report has no m-send-req to become: no later try would change that.
    DebugLog(kEMailTag, "Only a retrieved message (m-retrieve-conf) can go to an e-mail address");
    return MmsRouteResult::Unroutable;
  }
  // The relay's built-in account, accepted from the local host only.
  const QuibReply reply = PostToQuib("/localSystem=YOLN", "application/vnd.wap.mms-message",
                                     std::string(submission.begin(), submission.end()), kRelayAnswerSeconds);
  if (!reply.answered) {
    DebugLog(kEMailTag, "Invalid response from QUIB");
    return MmsRouteResult::Failed;
  }
  if (reply.status != 200) {
    DebugLogF(kEMailTag, "Error code %u from QUIB", reply.status);
    return MmsRouteResult::Failed;
  }
  return MmsRouteResult::Routed;
}

// The command line comes from [ORVIK] ReceiveMMSCallback and is run with the header file's path.
void ExecReceiveMMSCallback(const std::string& header_path) {
  common::ExecReceiveMMSCallback(pradlo::SMSIniGetProfileString("ORVIK", "ReceiveMMSCallback"),
                                 header_path);
}

}  // namespace gw
