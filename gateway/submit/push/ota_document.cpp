// OTA documents by web submission.
#include "gateway/submit/push/ota_document.h"

#include <vector>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/wap_env.h"
#include "gateway/wap/wbxml_compilers.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kNotFound[] = "OTA File Not Found";
constexpr char kFormatTitle[] = "Invalid Format for OTA File";
// Longest posted document in characters, checked before recognition.
constexpr size_t kMaxPostedDocument = 65536;
// A document file larger than this is not a settings document.
constexpr int64_t kMaxDocumentFile = 1 << 20;
// Message used when the document came from the OTAXMLSettings field; kBodyMissing is used for a
// raw POST body.
constexpr char kFieldMissing[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <si> or <sl> or "
    "<o-ex:rights>header missing in POST data";
constexpr char kBodyMissing[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <o-ex:rights> or "
    "<emn> or <si> or <sl> header missing in POST data";
// Media type hex of the WVSettings kind; unsigned pushes put "1F2A" in front of it.
constexpr char kWvMediaHex[] =
    "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";

using Kind = OtaDocumentKind;

// One recognition rule. Its markers are searched anywhere in the document, ignoring case.
struct KindRow {
  Kind kind;
  std::vector<std::string_view> markers;
  bool all;  // every marker must be present (PoC)
};

// Recognition order.
const KindRow kRecognition[] = {
    {Kind::kNone, {"<CHARACTERISTIC-LIST>"}, false},
    {Kind::kSyncSettings, {"<SyncSettings>"}, false},
    {Kind::kWirelessVillage, {"<WVSettings>"}, false},
    {Kind::kServiceIndication, {"<si>"}, false},
    {Kind::kServiceLoading, {"<sl>", "<sl "}, false},
    {Kind::kCacheOperation, {"<co>", "<co "}, false},
    {Kind::kOmaProvisioning,
     {"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ",
      "<wap-provisioning "},
     false},
    {Kind::kDrmRights, {"<o-ex:rights>", "<o-ex:rights"}, false},
    {Kind::kRoapTrigger, {"<roap:roapTrigger>", "<roap:roapTrigger"}, false},
    {Kind::kEmailNotification, {"<emn>", "<emn"}, false},
    {Kind::kSyncMl, {"<SyncML>", "<SyncML "}, false},
    {Kind::kPushToTalk, {"<characteristic", "APPID", "w-nokia-poc-group"}, true},
};

// What each kind is compiled and sent with.
struct KindSend {
  // Called with the document, the output body and utf8; a zero result or an empty body means the
  // document did not compile.
  OtaCompiler compile;
  // True only for SI, SL and CO.
  bool utf8;
  const char* content_hex;  // after "06"; null: no WSP header at all (PoC)
  const char* signed_media_hex;  // null: never signed
  // SMS ports of the push; default-constructed for most kinds.
  PushPorts ports;
};

// Maps a kind to how it is compiled and sent. kNone covers CHARACTERISTIC-LIST documents and
// stored files of no known kind, and falls through to OTACompile with kBrowserSettingsPorts.
KindSend SendOf(Kind kind) {
  const PushPorts push{};
  switch (kind) {
    case Kind::kServiceIndication: return {PushSICompile, true, "03AE81EA", nullptr, push};
    case Kind::kServiceLoading: return {PushSLCompile, true, "B0", nullptr, push};
    case Kind::kCacheOperation: return {PushCOCompile, true, "B2", nullptr, push};
    // OMA provisioning uses the same hex for its plain and its signed content type.
    case Kind::kOmaProvisioning: return {OTAOMACompile, false, "B6", "B6", push};
    case Kind::kSyncSettings:
      // Sync settings have different plain and signed hex, and ports of their own.
      return {OTASyncMLCompile, false, "0502020B81EA", "02020B81EA", {0xC34C, 0xC002}};
    case Kind::kWirelessVillage:
      // This kind has no plain content type; ProcessOtaDocument builds the unsigned value as
      // "1F2A" plus kWvMediaHex.
      return {OTAWVCompile, false, nullptr, kWvMediaHex, {0xC34D, 0x23F0}};
    case Kind::kDrmRights: return {OMADRMCompile, false, "CBAF88", nullptr, push};
    case Kind::kRoapTrigger: return {OMAROAPCompile, false, "03020316AF88", nullptr, push};
    case Kind::kEmailNotification:
      return {OMAEMNCompile, false,
              "6170706C69636174696F6E2F766E642E7761702E656D6E2B7762786D6C00AF89", nullptr, push};
    case Kind::kSyncMl:
      return {SyncMLCompile, false,
              "6170706C69636174696F6E2F766E642E73796E636D6C2B7762786D6C00AF85", nullptr, push};
    // PoC has neither a header nor signing, so the body goes out bare.
    case Kind::kPushToTalk: return {NokiaPoCCompile, false, nullptr, nullptr, {0xC34D, 0xC34D}};
    case Kind::kNone: break;
  }
  return {OTACompile, false, nullptr, nullptr, kBrowserSettingsPorts};
}

// With all false, the first marker found is a match; with all true, the first missing marker is a
// miss, and an empty list returns all. For example, "<characteristic" and "APPID" without
// "w-nokia-poc-group" is no PoC match.
bool HasMarker(std::string_view xml, const KindRow& row) {
  for (std::string_view marker : row.markers) {
    const bool found = common::FindNoCase(xml, marker) != common::kNone;
    if (found && !row.all) return true;
    if (!found && row.all) return false;
  }
  return row.all;
}

// present tells whether the request had the name at all, so an empty value still counts as given.
std::string Param(const RequestParameters& request, const char* name, bool& present) {
  std::string value;
  present = request.Get(name, value);
  return value;
}

// pradlo's directories end with "/".
std::string OtaDirectory() { return pradlo::GetProgramDataDirectory() + "OTA/"; }

// Reads a document file that is a regular file of sensible size.
bool ReadDocumentFile(const std::string& path, std::string& out) {
  plat::File file;
  if (plat::OpenFile(path, plat::Access::Read, plat::Share::ShareRead,
                     plat::Disposition::OpenExistingNoFollow, file) != plat::FileError::Ok) {
    return false;
  }
  const int64_t size = file.Size();
  // Negative sizes and files over 1 MiB are refused and logged.
  if (size < 0 || size > kMaxDocumentFile) {
    DebugLogF(kTag, "OTA file %s is larger than %lld bytes", path.c_str(),
              static_cast<long long>(kMaxDocumentFile));
    return false;
  }
  return file.ReadAll(out);
}

}  // namespace

// The first matching row of kRecognition wins, so order matters. A document holding both "<si>"
// and "<sl>" is taken as SI, and "<CHARACTERISTIC-LIST>" in any case wins over PoC's
// "<characteristic". That match returns true with kind kNone.
bool RecogniseOtaDocument(std::string_view xml, OtaDocumentKind& kind) {
  for (const KindRow& row : kRecognition) {
    if (HasMarker(xml, row)) {
      kind = row.kind;
      return true;
    }
  }
  kind = Kind::kNone;
  return false;
}

// Refuses an empty name, any "..", slashes, backslashes and control characters, so the name has no
// directory parts: "NEWS" passes, while "../x" and "a/b" do not.
bool IsPlainOtaFileName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

void ProcessOtaDocument(WebContext& context, const RequestParameters& request,
                        SubmissionFiles base) {
  const uint8_t transaction_id = WapNextTransactionId();
  OtaCommon common;
  // ReadOtaCommon has already replied when it fails.
  if (!ReadOtaCommon(context, request, common)) return;
  // The file name, and the kind a parameter marks whatever the content.
  bool present = false;
  bool bookmark = false, sync_settings = false, oma = false;
  std::string name = Param(request, "OTA", present);
  // OTA wins when it has a value. Otherwise the first listed parameter that is present, even with
  // an empty value, gives the name and sets its flag, so at most one flag is ever set.
  if (name.empty()) {
    const std::pair<const char*, bool*> named[] = {{"OTABookmark", &bookmark},
                                                   {"OTASyncML", &sync_settings},
                                                   {"OTAOMA", &oma},
                                                   {"OMAOTA", &oma}};
    for (const auto& [parameter, flag] : named) {
      std::string value = Param(request, parameter, present);
      if (present) {
        name = value;
        *flag = true;
        break;
      }
    }
  }

  std::string document;
  Kind kind = Kind::kNone;
  if (context.post) {
    std::string field;
    // A POST either carries the document in the OTAXMLSettings field or is itself the document
    // after its header block; min keeps a header length past the end from overrunning.
    const bool from_field = common::ParsePostValue(context.request, "OTAXMLSettings", field);
    if (from_field) {
      document = std::move(field);
    } else {
      const size_t header = common::GetHeaderBlockLength(context.request);
      document = context.request.substr(std::min(header, context.request.size()));
    }
    if (document.size() > kMaxPostedDocument) {
      ReplyOtaError(context, kFormatTitle, "the document is longer than 65536 characters");
      return;
    }
    // A posted document must be of a known kind, unlike a stored file.
    if (!RecogniseOtaDocument(document, kind)) {
      ReplyOtaError(context, kNotFound, from_field ? kFieldMissing : kBodyMissing);
      return;
    }
    std::string copy;
    if (!RoundTripTempFile(document, copy)) {
      ReplyTempFileError(context);
      return;
    }
    // From here on, the read-back copy is what gets compiled.
    document = std::move(copy);
  } else {
    // For a GET, the name picks a file in the program data OTA directory.
    if (!IsPlainOtaFileName(name)) {
      ReplyOtaError(context, kNotFound, name);
      return;
    }
    std::string path = OtaDirectory() + name;
    // The bare name is tried first, then with an extension. OTABookmark=NEWS reads OTA/NEWS if it
    // exists, else OTA/NEWS.BM; OTA=NEWS falls back to OTA/NEWS.OTA.
    if (!plat::FileExists(path)) path += bookmark ? ".BM" : ".OTA";
    if (!ReadDocumentFile(path, document)) {
      // The page shows the last path tried.
      ReplyOtaError(context, kNotFound, path);
      return;
    }
    // A document of no known kind is compiled as browser settings.
    RecogniseOtaDocument(document, kind);
  }

  // A marking parameter adds its kind; the compile order picks among them.
  if (oma && (kind == Kind::kNone || kind > Kind::kOmaProvisioning)) kind = Kind::kOmaProvisioning;
  // Kinds are compared by OtaDocumentKind's declared order. Only one of oma and sync_settings can
  // be set, so at most one override applies.
  if (sync_settings && (kind == Kind::kNone || kind > Kind::kSyncSettings))
    kind = Kind::kSyncSettings;
  // The OMAOTA log kind follows the parameter even when the document's own kind was kept.
  const bool oma_tag = oma || kind == Kind::kOmaProvisioning;

  const KindSend send = SendOf(kind);
  std::vector<uint8_t> body;
  // Compiled with the kind's compiler and UTF-8 flag; a failure gives the format page.
  if (send.compile(document, body, send.utf8) == 0 || body.empty()) {
    ReplyOtaError(context, kFormatTitle);
    return;
  }
  const char* log_kind = oma_tag                        ? "OMAOTA"
                         : kind == Kind::kSyncSettings ? "WAPOTASyncML"
                                                       : "WAPOTA";
  // These two kinds skip signing, so an OTAPIN is ignored. The bookmark flag picks the bookmark
  // headers over the settings ones.
  if (kind == Kind::kNone || kind == Kind::kPushToTalk) {
    // Browser settings and bookmarks carry fixed headers and are never
    // signed; PoC settings go without any WSP header.
    OtaPush push;
    push.hex = kind == Kind::kPushToTalk
                   ? PushHex(body)
                   : PushHex({transaction_id, 0x06}) +
                         (bookmark ? kBookmarkPushHeaders : kBrowserSettingsPushHeaders) +
                         PushHex(body);
    push.ports = send.ports;
    push.log_kind = log_kind;
    // Documents get the larger kMaxDocumentPushHex limit.
    push.max_hex = kMaxDocumentPushHex;
    push.format_title = kFormatTitle;
    DeliverOtaPush(context, std::move(base), push);
    return;
  }
  // WVSettings is the only kind reaching here without a plain content type; it uses "1F2A" plus
  // its media hex.
  const std::string unsigned_hex =
      send.content_hex != nullptr ? std::string(send.content_hex)
                                  : std::string("1F2A") + send.signed_media_hex;
  const std::string_view media_hex = send.signed_media_hex != nullptr ? send.signed_media_hex : "";
  // Kinds without signing media drop the PIN on a copy, so an SI document sent with OTAPIN goes
  // unsigned; the PIN's length was still checked.
  OtaCommon signing = common;
  if (media_hex.empty()) signing.pin.clear();
  PushSignedSettings(context, std::move(base), signing, transaction_id, body, unsigned_hex,
                     media_hex, send.ports, log_kind, kFormatTitle, kMaxDocumentPushHex);
}

}  // namespace gw
