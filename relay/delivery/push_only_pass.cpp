// WAP push and SMS push recipients; see push_only_pass.h.
#include "relay/delivery/push_only_pass.h"

#include <cstdio>

#include "common/text/charsets.h"
#include "common/text/gsm7.h"
#include "common/text/long_message_split.h"
#include "common/queue/queue_file_writer.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/text_convert.h"
#include "common/strings/utf8.h"
#include "common/text/wap_push.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/text_utils.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/mms/addresses.h"
#include "relay/mms/delivery_pdus.h"
#include "relay/routing/numbering.h"
#include "relay/net/listeners.h"
#include "relay/notify/pap_client.h"
#include "relay/notify/push_handoff.h"
#include "relay/store/message_records.h"
#include "relay/store/short_links.h"

namespace relay {
namespace {

// Tag for every debug line of these passes.
constexpr char kTag[] = "DeliverMMSMessage";
// Limit handed to the UTF-8 conversions, so a push text is cut at this many code values or septets
// before it is split.
constexpr size_t kMaxPushText = 4095;
// Most UCS-2 code values one unsegmented SMS holds: 70 go in one file, and 71 are split into
// segments (67 and 4).
constexpr size_t kSingleUcs2Values = 70;

// Store id up to its first '@', or the whole id when it has none; it forms both page paths and
// view URLs.
std::string StoreBase(const std::string& store_id) { return store_id.substr(0, store_id.find('@')); }

// Every MMWAPURLOnly= argument is read and the last one decides. The 13 characters skipped are the
// key and its '='.
bool UrlOnly(const DeliveryRequest& request) {
  bool url_only = false;
  for (const std::string& arg : request.extra_args) {
    if (common::StartsWithNoCase(arg, "MMWAPURLOnly=")) {
      url_only = pradlo::IniValueIsTrue(std::string_view(arg).substr(13));
    }
  }
  return url_only;
}

// The page template the recipients named ("/TYPE=WAPP:<name>" or SMSP), the
// first one wins; only a plain file name.
std::string TemplateName(const DeliveryRequest& request) {
  // Empty lines, untyped lines and other classes are passed over. A WAPP/SMSP line whose name is
  // empty or not a plain file name does not stop the search.
  for (const std::string& line : request.recipients) {
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (!p.has_type) continue;
    // The first six characters of type_text are the "/TYPE=" prefix.
    std::string_view cls = std::string_view(p.type_text).substr(6);
    if (!common::StartsWithNoCase(cls, "WAPP:") && !common::StartsWithNoCase(cls, "SMSP:")) continue;
    std::string name(cls.substr(5));
    if (!name.empty() && common::PathLevel(name, true) == name) return name;
  }
  return {};
}

std::string PageExtension(const std::string& template_name) {
  // A template counts only if its file exists in the data directory. Otherwise, or with no
  // template, pages use ".WML".
  if (template_name.empty() || !plat::FileExists(GetQuibDataDirectory() + template_name)) {
    return ".WML";
  }
  // The extension keeps its dot and case: "news.xhtml" gives ".xhtml", and a name without a dot
  // falls back to ".WML".
  const size_t dot = template_name.rfind('.');
  return dot == std::string::npos ? ".WML" : template_name.substr(dot);
}

// "http://", host and port (unless 80): the part of a view URL before its path.
std::string ViewUrlBase(const DeliveryCall& call) {
  std::string url = "http://" + call.host;
  const uint16_t port = WebUrlPort();
  if (port != 80) url += ":" + std::to_string(port);
  return url;
}

// The path of a view URL: "/", the store id, the page extension, "?id=" and
// the escaped recipient.
std::string ViewPath(const DeliveryCall& call, const std::string& extension,
                     std::string_view recipient) {
  // With store id "20240705/21/0000000D", ".WML" and recipient "+4477003" this gives
  // "/20240705/21/0000000D.WML?id=%2b4477003".
  return "/" + StoreBase(call.request.store_id) + extension + "?id=" + EscapeViewId(recipient);
}

// "Subject:" of the page's header file; empty when it cannot be read, the
// phrase when it names none.
std::string HeaderFileSubject(const std::string& path) {
  std::string text;
  if (!plat::ReadWholeFile(path, text)) return {};
  size_t pos = 0;
  // Lines end at '\n' and a trailing '\r' is dropped. Because pos moves past each newline, a last
  // line without one still ends the loop.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first Subject: line wins. Leading spaces after the colon are removed, then the value
    // goes through the Shift-JIS conversion.
    if (common::StartsWithNoCase(line, "Subject:")) {
      line.remove_prefix(8);
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      std::string subject(line);
      common::ConvertShiftJisText(subject);
      return subject;
    }
  }
  // The file was read but holds no Subject: line.
  return TranslateTextMultimediaMessage();
}

// This is the head of every request file. SubmittedBy and Sender appear only when set, while
// SubmitUser is fixed and PhoneNumber is the normalized number.
std::string RequestHead(const DeliveryRequest& request, std::string_view number) {
  common::QueueFileText text;
  text.AddIfSet("SubmittedBy", request.submitter_text);
  text.Add("SubmitUser", "localsystem-quib");
  text.AddIfSet("Sender", request.sms_sender);
  text.Add("PhoneNumber", number);
  return text.text();
}

// A path without '/' makes rfind return npos, and npos + 1 wraps to 0, so the whole path is the
// name.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The key lines of text without its section header: the caller's head
// already opens the file's one "[SMS]" section, and a second header would
// hide every line below it from the gateway.
std::string KeyLines(const common::QueueFileText& text) {
  const std::string& all = text.text();
  // Everything after the first CRLF, which ends the section header line. Text without any CRLF
  // yields an empty string.
  const size_t end = all.find("\r\n");
  return end == std::string::npos ? std::string() : all.substr(end + 2);
}

// One request file's body; the GSM segments name their header first.
SmsPushFile Body(std::string_view data, std::string_view udh, const char* dcs, bool binary,
                 bool udh_first) {
  common::QueueFileText body;
  // GSM segments put UDH before Data; UCS-2 segments and unsegmented UCS-2 text put it after. An
  // empty udh writes no UDH line.
  if (udh_first) body.AddIfSet("UDH", udh);
  body.Add("Data", data);
  if (!udh_first) body.AddIfSet("UDH", udh);
  body.Add("pid", "0");
  body.Add("dcs", dcs);
  body.Add("Binary", binary ? "1" : "0");
  return {KeyLines(body)};
}

// The request files of one SMS push recipient; the names written.
std::vector<std::string> QueueSmsPush(const DeliveryCall& call, std::string_view number,
                                      std::string_view recipient, size_t position,
                                      std::string_view text) {
  const DeliveryRequest& r = call.request;
  const RelaySettings& s = Settings();
  // A VASP account gets its own gateway queue only when SeparateUserQueues is set. Otherwise the
  // shared queue (empty account) is used; the directory also depends on the recipient's position.
  const bool own_queue = s.SeparateUserQueues && IsVaspAccount(r.sender_account);
  const std::string dir = GetGatewayQueueDirectory(own_queue ? r.sender_account : std::string(),
                                                   static_cast<uint32_t>(position));
  const std::string head = RequestHead(r, number);
  const std::string tail = ExtraArgumentLines(r.extra_args);
  // The concatenation reference is drawn once per recipient, and these first bodies are built with
  // it.
  const uint8_t reference = common::NextTimeId();
  std::vector<SmsPushFile> files =
      SmsPushBodies(text, reference, s.ConcatRef16Bit, s.SendLongMessagesAsIs);
  std::vector<std::string> names;
  // An unsegmented text is published as one unique "req" file. If that fails, no name is returned,
  // and the caller then logs the push as not handed off.
  if (files.size() == 1) {
    std::string path;
    if (PublishUniqueFile(dir, "req", head + files[0].body + tail, path)) {
      names.push_back(FileName(path));
    } else {
      DebugLogF(kTag, "Error creating a request file in %s", dir.c_str());
    }
    return names;
  }
  // Supplies the text of segment n (1-based). Whenever the writer asks for a reference other than
  // the one first drawn, all bodies are rebuilt with that reference, so every segment's UDH names
  // the same reference.
  auto text_of = [&](uint8_t ref, unsigned n) {
    if (ref != reference) {
      files = SmsPushBodies(text, ref, s.ConcatRef16Bit, s.SendLongMessagesAsIs);
    }
    return head + files[n - 1].body + tail;
  };
  std::vector<std::string> paths;
  if (!PublishSarRequestFiles(dir, recipient, reference, static_cast<unsigned>(files.size()),
                              text_of, paths)) {
    DebugLogF(kTag, "Error creating the segments in %s", dir.c_str());
  }
  // Names are returned for whatever paths were written, even when publishing reported an error.
  for (const std::string& path : paths) names.push_back(FileName(path));
  return names;
}

}  // namespace

PushHandOff HandOffFor(const DeliveryRequest& request, const std::string& hex,
                       const std::string& number, const std::string& recipient,
                       size_t position) {
  PushHandOff push;
  push.hex = hex;
  push.number = number;
  push.recipient = recipient;
  push.position = static_cast<uint32_t>(position);
  push.submitter_text = request.submitter_text;
  push.sms_sender = request.sms_sender;
  push.sender_account = request.sender_account;
  push.extra_args = request.extra_args;
  return push;
}

std::string EscapeViewId(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII letters and digits pass. "+44 a/B" becomes "%2b44%20a%2fB"; the four-byte buffer
    // fits "%", two digits and the terminator.
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", u);
      out += hex;
    }
  }
  return out;
}

std::string PushText(const DeliveryRequest& request, std::string_view subject) {
  std::string who = request.sender_name;
  // The fallback chain is display name, then record address, then account unless it is a VASP one.
  // Control characters are removed from whichever is chosen.
  if (who.empty()) who = RecordAddress(request.sender_address);
  if (who.empty() && !IsVaspAccount(request.sender_account)) who = request.sender_account;
  std::string text = common::WithoutControlChars(who);
  // With no sender text the result is the bare subject; for example a VASP account gives "Hi".
  if (!text.empty()) text += " - ";
  return text + std::string(subject);
}

std::vector<SmsPushFile> SmsPushBodies(std::string_view text, uint8_t reference,
                                       bool concat_ref_16bit, bool send_long_as_is) {
  std::vector<SmsPushFile> files;
  // Any character needing Unicode sends the whole text as UCS-2 (dcs 08, Binary 1), each code
  // value as four upper-case hex digits.
  if (common::UTF8StringRequiresUnicodeEncoding(text)) {
    const std::u16string units = common::Utf8ToCodeValues(text, kMaxPushText);
    if (units.size() <= kSingleUcs2Values || send_long_as_is) {
      std::string hex;
      for (char16_t unit : units) {
        char value[8];
        std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(unit));
        hex += value;
      }
      files.push_back(Body(hex, "", "08", true, false));
      return files;
    }
    std::vector<common::ConcatSegment> segments;
    common::SplitLongUcs2Text(units, reference, concat_ref_16bit, common::kMaxConcatSegments,
                              common::SegmentOverflow::DropTail, segments);
    for (const common::ConcatSegment& segment : segments) {
      files.push_back(Body(segment.data, segment.udh, "08", true, false));
    }
    return files;
  }
  const common::Septets septets = common::Utf8ToGsm(text, kMaxPushText);
  // GSM text that fits one SMS, or any text when send_long_as_is is set, goes as one text file:
  // 160 'a' stay whole, 161 split into 153 and 8. Data is written escaped, with dcs 0 and Binary
  // 0.
  if (septets.size() <= common::kSmsSeptets || send_long_as_is) {
    common::QueueFileText body;
    body.AddEscaped("Data", common::GsmToUtf8(septets));
    body.Add("pid", "0");
    body.Add("dcs", "0");
    body.Add("Binary", "0");
    files.push_back({KeyLines(body)});  // text: its line escaped
    return files;
  }
  common::ConcatOptions options;
  options.concat_ref_16bit = concat_ref_16bit;
  std::vector<common::ConcatSegment> segments;
  common::SplitLongGsmText(septets, reference, options, common::kMaxConcatSegments,
                           common::SegmentOverflow::DropTail, segments);
  for (const common::ConcatSegment& segment : segments) {
    // Segments carry packed septets with their UDH, so they are binary even though dcs is 0.
    files.push_back(Body(segment.data, segment.udh, "0", true, true));
  }
  return files;
}

bool PushOnlyPass(DeliveryCall& call) {
  DeliveryRequest& r = call.request;
  const std::string template_name = TemplateName(r);
  const std::string extension = PageExtension(template_name);
  const std::string base_path = GetQuibDataDirectory() + StoreBase(r.store_id);
  std::string subject;
  // A subject is read from the .HDR file once the writer hook has run, even if the hook reported
  // failure. Without a hook, the subject comes from the PDU, falling back to the translated
  // phrase.
  if (WebPageWriter writer = GetWebPageWriter(); writer != nullptr) {
    WebPageJob job;
    job.kind = WebPageKind::kPushOnlyPage;
    job.request = &r;
    job.base_path = base_path;
    job.page_extension = extension;
    job.template_name = template_name;
    if (!writer(job)) DebugLog(kTag, "Web view page not written");
    subject = HeaderFileSubject(base_path + ".HDR");
  } else {
    DebugLog(kTag, "Web view pages not available");
    subject = SubjectText(r.pdu);
    if (subject.empty()) subject = TranslateTextMultimediaMessage();
  }
  // With URL only, the pages are written but no recipient is pushed and no status lines are added.
  if (UrlOnly(r)) return true;
  const std::string text = PushText(r, subject);
  const AddressSettings numbering = NumberingSettings();
  // Sender named in the transaction log: the account, or the address when the account is empty.
  const std::string& who = r.sender_account.empty() ? r.sender_address : r.sender_account;
  size_t position = 0;
  for (const std::string& line : r.recipients) {
    // The position is counted before any line is skipped, so position - 1 is the line's zero-based
    // index among all recipient lines, blank ones included.
    ++position;
    if (line.empty()) continue;
    const ParsedLine p = ParseRecipientLine(line);
    if (p.kind == RecipientKind::kDisplayTo || p.kind == RecipientKind::kDisplayCc) continue;
    if (!p.has_type) continue;
    const std::string_view cls = std::string_view(p.type_text).substr(6);
    const bool wap = common::StartsWithNoCase(cls, "WAPP");
    if (!wap && !common::StartsWithNoCase(cls, "SMSP")) continue;
    const uint8_t transaction_id = common::NextTimeId();
    std::string number = p.bare;
    // Pushes and logs use the number normalized for the sender's account. Status lines and the
    // view id keep the bare address.
    NormalizePhoneNumber(r.sender_account, number, numbering);
    call.status.push_back({"Recipient Status", p.bare, "Pending"});
    call.status.push_back({"Recipient MMS Version", p.bare, "1.0"});
    const std::string url = ViewUrlBase(call) + ViewPath(call, extension, p.bare);
    std::vector<std::string> files;
    bool job = false;
    if (wap) {
      char id[4];
      std::snprintf(id, sizeof id, "%02X", transaction_id);
      // The push starts with the transaction id in two hex digits and 06, the WSP Push PDU type.
      // BuildWAPPushHeader then adds the headers for content type AE, and the Service Indication
      // body follows.
      std::string hex = std::string(id) + "06";
      BuildWAPPushHeader(hex, "AE");
      common::ServiceIndication si;
      si.url = url;
      si.text = text;
      hex += common::ServiceIndicationHex(si);
      PushHandOff push = HandOffFor(r, hex, number, p.bare, position - 1);
      push.mms = false;
      push.message_id = r.store_id;
      const PushHandOffResult result = HandOffWapPush(push);
      files = result.files;
      // A push handed off as a job logs its files with an empty file name.
      job = result.way == PushWay::kJob;
    } else {
      // A short link, when the store makes one, stands for the path: the
      // text then fits one SMS more often.
      std::string short_path;
      // Short links are allocated for the path only; the host part is added again below.
      const bool short_link = AllocateShortURL(ViewPath(call, extension, p.bare), short_path);
      // Always request files: an SMS push never goes by PPG or IP.
      std::string sms = text + " " + (short_link ? ViewUrlBase(call) + short_path : url);
      files = QueueSmsPush(call, number, p.bare, position - 1, sms);
    }
    for (const std::string& file : files) {
      // One MMSIN transaction line is written per file handed off, so a segmented text logs once
      // per segment.
      LogQuibTransaction("MMSIN", r.origin_text, who, number, r.store_id, job ? std::string() : file,
                         static_cast<uint32_t>(r.pdu.size()));
    }
    // A recipient with nothing written gets no accounting. Its status lines stay, and the pass
    // goes on to the next recipient.
    if (files.empty()) {
      DebugLogF(kTag, "Push to %s not handed off", common::PrintableText(number).c_str());
      continue;
    }
    AccountingStep(call, number, r.store_id);
  }
  return true;
}

}  // namespace relay
