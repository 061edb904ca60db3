// The MMS kind of web submission; see mms_submission.h.
#include "gateway/submit/web/mms_submission.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/files/directory_tree.h"
#include "common/files/unique_file.h"
#include "common/mime/mime_names.h"
#include "common/mime/mms_headers.h"
#include "common/mms_encoder/mms_encoder.h"
#include "common/queue/quota_files.h"
#include "common/runtime/http_response.h"
#include "common/strings/placeholders.h"
#include "common/strings/request_text.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/net/http_client.h"
#include "gateway/net/quib_relay.h"
#include "gateway/submit/push/mms_notification.h"
#include "gateway/submit/web/mms_compose.h"
#include "gateway/submit/web/multipart.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/mms_content.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/regular_file.h"
#include "platform/thread.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kMaxMmsText = 65536;
constexpr size_t kMaxExtraHeaders = 16384;
constexpr size_t kMaxDrmText = 49;
constexpr size_t kMaxTemplate = 249;
constexpr size_t kMaxSmallValue = 99;
constexpr size_t kMaxExtraArgValue = 8192;
// Repetitions of a part parameter, and template parameters, looked at.
constexpr unsigned kMaxRepeats = 100;
constexpr uint32_t kFetchSeconds = 120;
constexpr uint32_t kCompileTimeoutMs = 300000;
constexpr uint32_t kRelaySeconds = 1800;
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
// After the 8 hex digits of a message the gateway files in the relay's store
// (the relay's own messages have none).
constexpr char kStoreSuffix[] = "a.MMS";
const char* const kPartParameters[] = {"MMSFile", "MMSFile[]", "MMSImageFile"};

struct MmsRequest {
  bool bcc = false;
  std::string extra_headers;
  DrmOptions drm;
  bool wap_push = false;
  bool sms_push = false;
  bool url_only = false;
  bool via_relay = true;  // else filed in the store for our own notification
  std::string push_template;
  std::string from;
  std::string reply_app_id;
  unsigned code_page = 0;  // 0: UTF-8
};

// One value of a part parameter.
struct PartValue {
  std::string value;
  bool url = false;
  // A file placed in TEMP/ before the request (not written by it): used
  // through a copy, never changed or deleted.
  bool placed = false;
  std::string name;  // relative to TEMP/
};

std::string Param(const RequestParameters& request, std::string_view name,
                  size_t max = common::kUnbounded) {
  std::string value;
  request.Get(name, value, max);
  return value;
}

bool Flag(const RequestParameters& request, std::string_view name) {
  return common::IsTrueValue(Param(request, name, kMaxSmallValue));
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && common::EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool IsUrl(std::string_view value) {
  return common::StartsWithNoCase(value, "http://") || common::StartsWithNoCase(value, "https://");
}

// The 8 upper-case hexadecimal digits of an id.
std::string Hex8(uint32_t id) { return UniqueFileName("", "", id, ""); }

void ReadDrm(const RequestParameters& request, DrmOptions& drm) {
  drm.forward_lock = Flag(request, "MMSForwardLock");
  drm.combined_delivery = Flag(request, "DRMRestrict");
  if (!drm.combined_delivery) return;
  drm.rights_as_xml = Flag(request, "DRMRestrictTextXML");
  drm.permission_play = Flag(request, "DRMPermissionPlay");
  drm.permission_display = Flag(request, "DRMPermissionDisplay");
  drm.permission_execute = Flag(request, "DRMPermissionExecute");
  drm.permission_print = Flag(request, "DRMPermissionPrint");
  int32_t count = common::DecimalValue(Param(request, "DRMConstraintCount", kMaxSmallValue));
  drm.constraint_count = count > 0 ? static_cast<uint32_t>(count) : 0;
  drm.constraint_start = NormaliseDrmDateTime(Param(request, "DRMConstraintStart", kMaxDrmText));
  drm.constraint_end = NormaliseDrmDateTime(Param(request, "DRMConstraintEnd", kMaxDrmText));
  drm.constraint_interval =
      NormaliseDrmInterval(Param(request, "DRMConstraintInterval", kMaxDrmText));
}

void ReadPushMode(const RequestParameters& request, MmsRequest& mms) {
  for (const char* name : {"MMSWAPPush", "MMWAPPush"}) {
    std::string value;
    if (!request.Get(name, value, kMaxSmallValue)) continue;
    (common::EqualsNoCase(value, "SMS") ? mms.sms_push : mms.wap_push) = true;
  }
  for (const char* name : {"MMSSMSPush", "MMSMSPush"}) {
    std::string value;
    if (request.Get(name, value, kMaxSmallValue)) mms.sms_push = true;
  }
  if (mms.wap_push || mms.sms_push) {
    mms.url_only = Flag(request, "MMWAPURLOnly");
    mms.push_template = HeaderValue(Param(request, "MMWAPTemplate", kMaxTemplate));
  }
}

// Whether the gateway hands MMS to the relay rather than filing it for a
// notification of its own.
bool RouteViaRelay(const MmsRequest& mms, const WebContext& context) {
  if (mms.wap_push || mms.sms_push) return true;
  const std::string& quib = pradlo::QuibIniFilename();
  auto quib_value = [](const char* key) { return pradlo::QuibIniGetProfileString("QUIB", key); };
  return !pradlo::IniGetSection(quib, "Outbound MMS Routing").empty() ||
         common::IsTrueValue(context.ini.GetString("ORVIK", "RouteMMSViaQuib", "Yes")) ||
         !quib_value("DefaultOutboundRoute").empty() ||
         common::IsTrueValue(quib_value("WAPPushToExternalUsers")) ||
         common::DecimalValue(quib_value("ExpireDynamicLinks")) != 0 ||
         !pradlo::IniGetSection(quib, "IPNotify").empty() || !quib_value("MMSRoutingURL").empty();
}

// A text parameter in the request's character set, as UTF-8, at most max
// bytes.
std::string TextParam(const RequestParameters& request, std::string_view name,
                      unsigned code_page, size_t max = common::kUnbounded) {
  std::string text;
  ReadRequestText(request, name, code_page, text);
  common::CutAtUtf8Boundary(text, max);
  return text;
}

// Every value of the part parameters, in order of names; false when a
// value that is not a URL names anything but a file in TEMP/ or one in this
// request's own upload directory (own_dir, relative to TEMP/; empty when
// the request has none). Another request's upload directory, whatever its
// account, is never read.
bool CollectPartValues(const RequestParameters& request, std::string_view own_dir,
                       std::vector<PartValue>& parts, std::string& bad) {
  for (const char* name : kPartParameters) {
    for (unsigned k = 1; k <= kMaxRepeats; ++k) {
      std::string value;
      if (!common::GetRequestParameterN(request.Text(), name, k, value)) break;
      if (value.empty()) continue;
      PartValue part;
      part.url = IsUrl(value);
      const size_t slash = value.find('/');
      if (!part.url && (!IsTempPartName(value) ||
                        (slash != std::string::npos &&
                         (own_dir.empty() || std::string_view(value).substr(0, slash) != own_dir)))) {
        bad = value;
        return false;
      }
      part.placed = !part.url && slash == std::string::npos;
      part.name = part.url ? "" : value;
      part.value = std::move(value);
      parts.push_back(std::move(part));
    }
  }
  return true;
}

// What became of the copies of the placed parts.
struct PlacedCopy {
  plat::ReadFileStatus read = plat::ReadFileStatus::Ok;  // of the part that stopped them
  std::string name;                                      // that part's name
  bool written = true;                                   // false: a copy could not be written
};

// Copies the files placed in TEMP/ that parts name into the request's own
// directory, and names the copies instead: the steps that wrap, fix, move
// and delete part files, and the compiler, touch only what this request
// wrote. A placed file is read only when it is a regular file (a link is
// not followed, a FIFO not waited on) of at most an MMS's size; the first
// that is not, or cannot be read, stops the copies.
PlacedCopy CopyPlacedParts(std::vector<PartValue>& parts, const std::string& temp,
                           std::string& upload_dir) {
  PlacedCopy result;
  for (PartValue& part : parts) {
    if (!part.placed) continue;
    std::string data;
    result.read = plat::ReadRegularFile(temp + part.name, common::kMaxMmsPduBytes, data);
    if (result.read != plat::ReadFileStatus::Ok) {
      result.name = part.name;
      return result;
    }
    const std::string dir = RequestDirectoryName(temp, upload_dir);
    if (dir.empty() || !plat::WriteWholeFileAtomic(upload_dir + part.name, data)) {
      result.written = false;
      return result;
    }
    part.name = dir + "/" + part.name;
    part.placed = false;
  }
  return result;
}

// Fetches the URL parts into a new download directory below temp; each
// gets its name there. A failed fetch leaves the name without a file.
void FetchUrlParts(std::vector<PartValue>& parts, const std::string& temp,
                   std::string& download_dir) {
  for (PartValue& part : parts) {
    if (!part.url) continue;
    if (download_dir.empty()) {
      download_dir = Hex8(NextUniqueId());
      plat::CreateDirectoryPath(temp + download_dir + "/");
    }
    std::string file = part.value.substr(0, part.value.find('?'));
    size_t cut = file.find_last_of("/\\");
    file = cut == std::string::npos ? file : file.substr(cut + 1);
    common::SanitiseFileName(file);
    if (file.empty()) file = "part";
    part.name = download_dir + "/" + file;
    HttpFetch fetch;
    if (RetrieveURL(part.value, "", fetch, 0, false, nullptr, kFetchSeconds, 0, common::kAnswerBodyUnlogged)) {
      plat::WriteWholeFileAtomic(temp + part.name,
                                 std::string_view(fetch.response).substr(fetch.header_length));
    }
  }
}

// Files the message in path into the relay's store as
// <DataDir>/yyyymmdd/hh/<8 hex>a.MMS and removes path; the stored path, or
// empty when it cannot be filed. The relay serves that name to anyone who
// asks for it, so the 8 digits come from the kernel's random source, not
// from a counter a client could step through; the file is published whole
// (temporary name, flush, rename that never replaces), and a name that is
// taken is drawn again.
std::string FileInStore(const std::string& path) {
  std::string data;
  if (!plat::ReadWholeFile(path, data)) {
    DebugLogF(kTag, "Unable to open file %s", path.c_str());
    return "";
  }
  plat::LocalTime now = plat::GetLocalTime();
  char dirs[32];
  snprintf(dirs, sizeof dirs, "%04d%02d%02d/%02d/", now.year, now.month, now.day, now.hour);
  const std::string dir = GetQuibDataDirectory() + dirs;
  bool drawn = true;
  auto draw = [&drawn] {
    uint32_t id = 0;
    drawn = drawn && plat::RandomBytes(&id, sizeof id);
    return id;
  };
  std::string stem;
  const bool filed = common::CreateWithUniqueName(
      dir, "", "", draw, kTag,
      [&](const std::string& name) {
        return drawn ? plat::PublishFile(dir, name + kStoreSuffix, data) : plat::FileError::Other;
      },
      stem);
  if (!drawn) DebugLog(kTag, "No random id from the kernel for the relay's store");
  if (!filed || !drawn) return "";
  plat::RemoveFile(path);
  return stem + kStoreSuffix;
}

// The header file: message type, recipients, the header block with the
// generated lines the operator's block lacks, then the part lines. A message
// for the relay is an m-send-req to the recipients; one the handsets fetch
// from the store is an m-retrieve-conf, which names none.
std::string HeaderFileText(const MmsRequest& mms, const RequestParameters& request,
                           const std::vector<std::string>& recipients) {
  std::string text = mms.via_relay ? "X-MMS-Message-type: m-send-req\r\n"
                                   : "X-MMS-Message-type: m-retrieve-conf\r\n";
  const char* type = mms.wap_push ? "WAPP" : mms.sms_push ? "SMSP" : "PLMN";
  for (size_t i = 0; mms.via_relay && i < recipients.size(); ++i) {
    text += std::string(mms.bcc ? "Bcc" : "To") + ": " + HeaderValue(recipients[i]) + "/TYPE=" + type;
    if (!mms.push_template.empty()) text += ":" + mms.push_template;
    text += "\r\n";
  }
  std::string block = FilterExtraHeaders(mms.extra_headers);
  AddHeaderLineIfAbsent(block, mms.reply_app_id.empty() ? "X-MMS-MMS-Version: Auto"
                                                        : "X-MMS-MMS-Version: 1.3");
  AddHeaderLineIfAbsent(block, "X-MMS-Transaction-ID: " + Hex8(NextUniqueId()));
  const std::string subject = TextParam(request, "MMSSUBJECT", mms.code_page);
  if (!subject.empty()) AddHeaderLineIfAbsent(block, "Subject: " + HeaderValue(subject));
  if (!mms.from.empty()) AddHeaderLineIfAbsent(block, "From: " + HeaderValue(mms.from));
  auto yes_no = [&](const char* name, const char* header) {
    std::string value;
    if (request.Get(name, value, kMaxSmallValue)) {
      AddHeaderLineIfAbsent(block, std::string(header) +
                                       (common::IsTrueValue(value) ? ": Yes" : ": No"));
    }
  };
  yes_no("MMSDeliveryReport", "X-MMS-Delivery-Report");
  yes_no("MMSReadReport", "X-MMS-Read-Reply");
  const std::string priority = Param(request, "MMSPriority", kMaxSmallValue);
  if (common::EqualsNoCase(priority, "Normal")) AddHeaderLineIfAbsent(block, "X-MMS-Priority: Normal");
  if (common::StartsWithNoCase(priority, "Lo")) AddHeaderLineIfAbsent(block, "X-MMS-Priority: Low");
  if (common::StartsWithNoCase(priority, "Hi")) AddHeaderLineIfAbsent(block, "X-MMS-Priority: High");
  const std::string klass = Param(request, "MMSMessageClass", kMaxSmallValue);
  if (common::EqualsNoCase(klass, "Personal"))
    AddHeaderLineIfAbsent(block, "X-MMS-Message-Class: Personal");
  if (common::StartsWithNoCase(klass, "Info"))
    AddHeaderLineIfAbsent(block, "X-MMS-Message-Class: Informational");
  if (common::StartsWithNoCase(klass, "Ad"))
    AddHeaderLineIfAbsent(block, "X-MMS-Message-Class: Advertisement");
  if (!mms.reply_app_id.empty()) {
    DebugLogF("Debug", "Reply application id %s", mms.reply_app_id.c_str());
    AddHeaderLineIfAbsent(block, "X-MMS-Reply-Applic-ID: " + HeaderValue(mms.reply_app_id));
  }
  return text + block + "\r\n";
}

// Compiles the parts into the relay's store; the stored path, or empty when
// no message came out. Every temporary file goes.
std::string ComposeAndCompile(const MmsRequest& mms, const RequestParameters& request,
                              const std::vector<std::string>& recipients,
                              const std::vector<PartValue>& values, const std::string& temp,
                              const std::string& tamblo_parameters) {
  plat::File file;
  std::string header_path;
  // The working files sit in TEMP/ itself, where a part name without a
  // directory may name a file: a random name keeps another request from
  // naming this one's text or header while it compiles.
  const common::IdSource random_id = [] {
    uint32_t id = 0;
    if (!plat::RandomBytes(&id, sizeof id)) id = NextUniqueId();
    return id;
  };
  if (!common::CreateUniqueFileWith(temp, "", "hdr", random_id, file, header_path)) return "";
  file.Close();
  const std::string base = header_path.substr(0, header_path.size() - 4);
  const std::string base_name = base.substr(temp.size());
  std::string text = HeaderFileText(mms, request, recipients);
  std::vector<MmsPartEntry> parts;
  std::vector<std::string> made = {header_path};

  const std::string mms_text = TextParam(request, "MMSText", mms.code_page, kMaxMmsText);
  if (!mms_text.empty()) {
    bool high = false;
    for (char c : mms_text) high = high || static_cast<unsigned char>(c) >= 0x80;
    if (plat::WriteWholeFileAtomic(base + ".txt", mms_text)) made.push_back(base + ".txt");
    parts.push_back({base_name + ".txt", high ? "text/plain;charset=utf-8" : "text/plain"});
  }
  for (const PartValue& value : values) {
    MmsPartEntry part{value.name, ""};
    if (!value.placed && (mms.drm.forward_lock || mms.drm.combined_delivery) &&
        WrapForwardLock(temp + part.name, mms.drm)) {
      plat::RemoveFile(temp + part.name);
      part.name += ".dm";
    }
    if (!value.placed) made.push_back(temp + part.name);
    parts.push_back(part);
  }
  for (const MmsPartEntry& part : parts) {
    text += "X-ZintMMS-Content-Location: " + part.name;
    if (!part.content_type.empty()) {
      text += ";" + part.content_type;
    } else if (EndsWithNoCase(part.name, ".dm")) {
      // The compiler's tables do not know the DRM message.
      text += ";application/vnd.oma.drm.message";
    }
    text += "\r\n";
  }
  bool has_smil = false;
  for (const MmsPartEntry& part : parts) {
    std::string type = PartContentType(part);
    has_smil = has_smil || common::EqualsNoCase(type.substr(0, type.find(';')), "application/smil");
  }
  const GlobalSettings& settings = Settings();
  if (settings.EMailAutoSmil && !has_smil) {
    SmilSettings smil;
    smil.old_format = settings.EMailAutoSmilOldFormat;
    smil.header = settings.EMailAutoSmilHeader;
    smil.par_text = settings.EMailAutoSmilParDurText;
    smil.par_image = settings.EMailAutoSmilParDurImage;
    smil.par_video = settings.EMailAutoSmilParDurVideo;
    std::vector<MmsPartEntry> typed = parts;
    for (MmsPartEntry& part : typed) {
      std::string type = PartContentType(part);
      part.content_type = type.substr(0, type.find(';'));
    }
    if (plat::WriteWholeFileAtomic(base + ".smil", BuildAutoSmil(typed, smil))) {
      made.push_back(base + ".smil");
      text += "X-ZintMMS-Content-Location: " + base_name + ".smil;application/smil;charset=utf-8\r\n";
    }
  }

  std::string stored;
  const std::string compiled = base + ".MMS";
  if (plat::WriteWholeFileAtomic(header_path, text)) {
    // The operator's extra words for the compiler, one argument each.
    std::vector<std::string> argv = {pradlo::GetRealProgramDirectory() + "tamblo"};
    std::string_view words = tamblo_parameters;
    for (size_t pos = common::SkipBlanks(words); pos < words.size(); pos = common::SkipBlanks(words, pos)) {
      size_t end = pos;
      while (end < words.size() && static_cast<unsigned char>(words[end]) > 32) ++end;
      argv.emplace_back(words.substr(pos, end - pos));
      pos = end;
    }
    argv.push_back(header_path);
    plat::SpawnResult run = plat::RunProcess(argv, kCompileTimeoutMs, false);
    if (!run.started) {
      DebugLogF(kTag, "Unable to start %s", argv[0].c_str());
    } else if (plat::FileExists(compiled)) {
      stored = FileInStore(compiled);
    } else {
      DebugLogF(kTag, "No MMS compiled from %s", header_path.c_str());
    }
  }
  plat::RemoveFile(compiled);
  for (const std::string& path : made) plat::RemoveFile(path);
  return stored;
}

// The text of a client error for a placed part file that was not copied.
const char* PartFileRefusal(plat::ReadFileStatus read) {
  switch (read) {
    case plat::ReadFileStatus::NotFound: return "MMS part file not found.";
    case plat::ReadFileStatus::TooLarge: return "MMS part file too large.";
    case plat::ReadFileStatus::SharingViolation: return "MMS part file in use.";
    default: return "MMS part file is not a plain file.";
  }
}

void InternalErrorReply(WebContext& context, std::string_view heading) {
  Reply(context, HeadedErrorPage(context.browser, "500 Internal Error",
                                 "Internal Error processing request", heading, ""));
}

// The relay's answer: true with its Message-ID (maybe empty) on a 200.
bool ReadRelayAnswer(const QuibReply& reply, std::string& message_id) {
  if (!reply.answered || reply.status == 0) {
    DebugLog(kTag, "Invalid response from QUIB");
    return false;
  }
  if (reply.status != 200) {
    DebugLogF(kTag, "Error code %u from QUIB", reply.status);
    return false;
  }
  const size_t header_length = common::GetHttpHeaderLength(reply.response);
  if (header_length == 0 || header_length >= reply.response.size()) {
    DebugLog(kTag, "Incomplete response from QUIB");
    DebugLog(kTag, common::BlankControlBytes(reply.response.substr(0, 4096)).c_str());
    return true;
  }
  DebugLog(kTag, "Checking Message-ID MMS header");
  message_id = RelayMessageId(std::string_view(reply.response).substr(header_length));
  DebugLogF(kTag, "Message-ID: %s", message_id.c_str());
  return true;
}

// The URL of the relay's web view of a message, when the relay made one.
bool UrlOnlyReply(WebContext& context, const std::string& message_id,
                  const std::string& first_recipient) {
  if (message_id.empty() || message_id.find("..") != std::string::npos ||
      message_id.find('\\') != std::string::npos || message_id[0] == '/' ||
      !plat::FileExists(GetQuibDataDirectory() + message_id + ".wml")) {
    return false;
  }
  std::string port = pradlo::QuibIniGetProfileString("QUIB", "WebPort", "80");
  std::string url = "URL=http://" + pradlo::QuibIniGetProfileString("QUIB", "HostName");
  if (!common::EqualsNoCase(port, "80")) url += ":" + port;
  url += "/" + message_id + ".wml?id=" + common::UrlEscapeValue(first_recipient);
  Reply(context, "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-type: text/plain\r\n\r\n" +
                     common::BlankControlBytes(url) + "\r\n");
  return true;
}

// Where handsets fetch a message the gateway filed in the relay's store:
// the relay's public host name (the one [HostNameSenderOverride] of QUIB.INI
// gives the sender, else [QUIB] HostName), its web port unless 80 (unset or
// 0: the port the relay then listens on), and the path below its data
// directory.
std::string StoreUrl(const std::string& stored, const std::string& from) {
  std::string host;
  if (!from.empty()) host = pradlo::QuibIniGetProfileString("HostNameSenderOverride", from);
  if (host.empty()) host = pradlo::QuibIniGetProfileString("QUIB", "HostName", "X");
  if (host.empty()) host = "X";
  const uint16_t port = QuibPublicWebPort();
  std::string url = "http://" + host;
  if (port != 80) url += ":" + std::to_string(port);
  return url + "/" + stored.substr(GetQuibDataDirectory().size());
}

// The message stays in the relay's store for the handsets to fetch; the
// request goes on as a notification submission of its store URL, which
// checks the account and answers the client. A message nobody was told of
// is taken out of the store again.
void NotifyStoredMessage(WebContext& context, const RequestParameters& request,
                         const WebSubmission& submission, const SubmissionFiles& files,
                         const MmsRequest& mms, const std::string& stored) {
  std::string fields = "&MMSURL=" + EscapeFormValue(StoreUrl(stored, mms.from));
  // The rewritten request names no charset: its texts go as UTF-8.
  const std::string subject = TextParam(request, "MMSSUBJECT", mms.code_page, kMaxSmallValue);
  if (!subject.empty()) fields += "&MMSSUBJECT=" + EscapeFormValue(subject);
  if (!mms.from.empty()) fields += "&MMSFROM=" + EscapeFormValue(mms.from);
  const std::string rewritten = RewrittenSubmission(submission, request, fields);
  ProcessMmsNotification(context, RequestParameters(rewritten), files);
  if (context.handled) plat::RemoveFile(stored);
}

}  // namespace

void ProcessMmsSubmission(WebContext& context, const RequestParameters& request,
                          const WebSubmission& submission, const SubmissionFiles& files) {
  const AccountingMessage& accounting = files.accounting;
  MmsRequest mms;
  mms.bcc = Flag(request, "MMSBCC");
  mms.extra_headers = Param(request, "MMSHeaders", kMaxExtraHeaders);
  if (common::SkipBlanks(mms.extra_headers) >= mms.extra_headers.size()) mms.extra_headers.clear();
  ReadDrm(request, mms.drm);
  ReadPushMode(request, mms);
  mms.via_relay = RouteViaRelay(mms, context);
  // The request's character set was checked with its other parameters.
  mms.code_page = submission.code_page;
  mms.from = TextParam(request, "MMSFROM", mms.code_page, kMaxSmallValue);
  if (!mms.from.empty() && mms.from.find('@') == std::string::npos)
    common::NormalisePhoneNumber(mms.from, &mms.reply_app_id);

  const std::string temp = pradlo::GetPrivateDataDirectory() + "TEMP/";
  std::string own_dir;
  if (!context.upload_dir.empty()) own_dir = RequestDirectoryName(temp, context.upload_dir);
  std::vector<PartValue> values;
  std::string bad;
  if (!CollectPartValues(request, own_dir, values, bad)) {
    DebugLogF(kTag, "Invalid MMS part file %s", common::BlankControlBytes(bad).c_str());
    Reply(context, InvalidParameterPage(context.browser, "Invalid MMS part file name."));
    return;
  }
  if (!IsQuibServiceActive()) {
    DebugLog(kTag, "QUIB Service Not Active");
    Reply(context, HeadedErrorPage(context.browser, "500 Internal Error", "Internal Error",
                                   "Error: QUIB Service Not Active", ""));
    return;
  }

  plat::CreateDirectoryPath(temp);
  const PlacedCopy copied = CopyPlacedParts(values, temp, context.upload_dir);
  if (copied.read != plat::ReadFileStatus::Ok && copied.read != plat::ReadFileStatus::IoError) {
    // Missing, not a plain file or past an MMS's size: the client's naming.
    DebugLogF(kTag, "MMS part file %s %s", common::BlankControlBytes(copied.name).c_str(),
              plat::ReadFileStatusText(copied.read));
    Reply(context, InvalidParameterPage(context.browser, PartFileRefusal(copied.read)));
    return;
  }
  if (copied.read != plat::ReadFileStatus::Ok || !copied.written) {
    InternalErrorReply(context, "Error:  Internal Error (unable to copy MMS part)");
    return;
  }
  std::string download_dir;
  FetchUrlParts(values, temp, download_dir);
  std::string stored;
  const std::string first = values.empty() ? std::string() : values[0].name;
  if (EndsWithNoCase(first, ".mms") && !values[0].placed && plat::FileExists(temp + first)) {
    // A ready-made message goes as it is, with our recipients and a Date.
    FixMMSHeader(temp + first, mms.via_relay ? kMmsSendReq : kMmsRetrieveConf,
                 &submission.recipients, mms.wap_push, mms.sms_push, mms.push_template);
    stored = FileInStore(temp + first);
  } else {
    stored = ComposeAndCompile(mms, request, submission.recipients, values, temp,
                               context.ini.GetString("ORVIK", "TAMBLOParameters", ""));
  }
  if (!download_dir.empty()) common::DeleteDirectoryTree(temp + download_dir);
  if (stored.empty()) {
    InternalErrorReply(context, "Error:  Internal Error (unable to compile MMS)");
    return;
  }
  if (!mms.via_relay) {
    NotifyStoredMessage(context, request, submission, files, mms, stored);
    return;
  }

  // The account's count and charge are taken before the message goes to
  // the relay (checked and added in one step, so concurrent requests cannot
  // together pass its limits), and given back when the relay did not take it.
  common::ChargeFlushes scope;
  common::ChargeFlushes& charges = *common::ChargeFlushes::Current();
  const size_t uncharged = charges.charges();
  AccountDecision decision;
  if (!context.user.empty()) {
    decision = CheckSubmissionAccount(accounting, submission.recipients, 1);
    if (decision.allowed) {
      int64_t charge = 0;
      for (size_t i = 0; i < submission.recipients.size(); ++i) {
        charge += RecipientCharge(decision, i);
      }
      decision.allowed = TakeSubmission(
          context.user, charge, static_cast<uint32_t>(submission.recipients.size()),
          decision.reason);
      charges.Flush();  // durable before the relay is asked, as no queue file carries it
    }
    if (!decision.allowed) {
      plat::RemoveFile(stored);
      DebugLog(kTag, decision.reason.c_str());
      Reply(context, AccountRefusalPage(context.browser, decision));
      return;
    }
  }

  std::vector<std::pair<std::string, std::string>> extra, templates;
  for (const std::string& name : GetExtraHttpArgs()) {
    std::string value = Param(request, name, kMaxExtraArgValue);
    if (!value.empty()) extra.emplace_back(name, value);
  }
  if (mms.wap_push || mms.sms_push) {
    for (unsigned k = 1; k <= kMaxRepeats; ++k) {
      std::string name;
      if (!request.GetName("MMWAPTemplate-", k, name, kMaxSmallValue)) break;
      std::string value = Param(request, name, kMaxExtraArgValue);
      if (!value.empty()) templates.emplace_back(name, value);
    }
  }
  std::string body;
  const bool read = plat::ReadWholeFile(stored, body);
  QuibReply reply;
  if (read) {
    reply = PostToQuib(RelayRequestPath(submission.sender, extra, mms.url_only, templates),
                       kMmsContentType, body, kRelaySeconds);
  } else {
    DebugLogF(kTag, "Unable to open file %s", stored.c_str());
  }
  plat::RemoveFile(stored);
  std::string message_id;
  if (!read || !ReadRelayAnswer(reply, message_id)) {
    charges.Undo(uncharged);
    InternalErrorReply(context, "Error:  Internal Error (unable to connect to QUIB)");
    return;
  }
  if (!message_id.empty()) context.submit_info.push_back("MMSMessageID=" + message_id);

  if (!context.user.empty()) {
    const char* operation = mms.wap_push || mms.sms_push ? "MMSWAPPush" : "SendMMS";
    SmsDetails details;
    for (size_t i = 0; i < submission.recipients.size(); ++i) {
      const std::string& recipient = submission.recipients[i];
      LogUserSms(context.user, operation, recipient, context.peer, message_id, "", details,
                 submission.sender);
      NotifySubmission(accounting, decision, i, recipient, message_id, "");
    }
  }
  if (mms.url_only && !submission.recipients.empty()) {
    UrlOnlyReply(context, message_id, submission.recipients[0]);
  }
}

std::string RewrittenSubmission(const WebSubmission& submission, const RequestParameters& request,
                                std::string_view fields) {
  std::string rewritten = "GET /?PhoneNumber=";
  for (size_t i = 0; i < submission.recipients.size(); ++i) {
    if (i > 0) rewritten += ',';
    rewritten += EscapeFormValue(submission.recipients[i]);
  }
  rewritten += fields;
  if (!submission.sender.empty()) rewritten += "&SENDER=" + EscapeFormValue(submission.sender);
  if (!submission.validity.empty()) {
    rewritten += "&VALIDITY=" + EscapeFormValue(submission.validity);
  }
  if (submission.reply_requested) rewritten += "&ReplyRequested=Yes";
  if (submission.receipt_requested) rewritten += "&ReceiptRequested=Yes";
  for (const std::string& name : GetExtraHttpArgs()) {
    std::string value;
    request.Get(name, value);
    if (!value.empty()) rewritten += "&" + EscapeFormValue(name) + "=" + EscapeFormValue(value);
  }
  return rewritten + " HTTP/1.0\r\n\r\n";
}

}  // namespace gw
