// What every over-the-air settings push of the web submission shares: the
// request's security and push-header parameters, the XML written from form
// values, the temporary copy of a document, the view of a generated
// document instead of a push, the content-type value (signed or not) and
// the hand-over to DeliverPush with the branch's error pages.
//
// Writes <private data>/TEMP/<8 hex>.TMP (created new, read back and removed
// unless [ORVIK] DebugXmlSettings keeps it); nothing else touches them.
// Runs on the web connection's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/submission_writer.h"

namespace gw {

struct WebContext;
class RequestParameters;

// Hex characters of a settings push written from a form, and of an OTA
// document: a longer push is refused, never cut.
inline constexpr size_t kMaxFormPushHex = 4095;
inline constexpr size_t kMaxDocumentPushHex = 65536;

// Header values that follow the transaction id and 06 of the unsigned
// browser pushes: the headers length, then the value-length-quoted media
// type as text, NUL and charset UTF-8.
// application/x-wap-prov.browser-bookmarks:
inline constexpr char kBookmarkPushHeaders[] =
    "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081"
    "EA";
// application/x-wap-prov.browser-settings:
inline constexpr char kBrowserSettingsPushHeaders[] =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081"
    "EA";
// The browser settings port (49999) and its source port (49154).
inline constexpr PushPorts kBrowserSettingsPorts{0xC34F, 0xC002};

// The parameters every signed settings push reads.
struct OtaCommon {
  std::string initiator_uri;  // WAPPushInitiatorURI; empty: the [ORVIK] setting
  std::string push_flag;      // WAPPushFlag; empty: the [ORVIK] setting
  std::string pin;            // OTAPIN; empty: unsigned
  std::string pin_type;       // OTAPINTYPE
};

// Reads them; false, after replying with the "Invalid Parameter" page, when
// one is longer than its field.
bool ReadOtaCommon(WebContext& context, const RequestParameters& request, OtaCommon& out);

// Form values by their names without the form's prefix ("HOSTADDR" of
// "OTASYNCML_HOSTADDR"); a name the request lacks reads as empty.
using OtaFormValues = std::map<std::string, std::string>;
OtaFormValues ReadOtaForm(const RequestParameters& request, const char* prefix,
                          std::span<const char* const> names);

// True when the request asks for the generated document instead of a push
// (OTA_SUBMIT_VIEWXML not empty).
bool WantsXmlView(const RequestParameters& request);

// A form value as XML text: '&', '<', '>', '"' and '\'' escaped, '$' doubled
// (a single one starts a variable reference), NUL, CR and LF dropped.
std::string OtaXmlValue(std::string_view value);

// Lines of a generated document, each ending with CR LF.
class OtaXmlLines {
 public:
  void Line(std::string_view text);
  // prefix + OtaXmlValue(value) + suffix; nothing when value is empty.
  void Value(std::string_view prefix, std::string_view value, std::string_view suffix);
  // <parm name="NAME" value="..."/> in the case written, when value is set.
  void Parm(std::string_view name, std::string_view value, bool upper = false);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The error pages of a branch: title and the "Error: ..." text, status 400
// ("200 OK" to a browser).
void ReplyOtaError(WebContext& context, std::string_view title, std::string_view detail = {});
// "Internal Error" (500) with "Error creating temporary server file".
void ReplyTempFileError(WebContext& context);

// <private data>/TEMP/, created when missing; empty (logged) when it
// cannot be.
std::string RequestTempDirectory();

// Writes xml to a new temporary file and reads it back into out; the file
// is removed afterwards unless DebugXmlSettings is set. False (logged) when
// the file cannot be created, written or read.
bool RoundTripTempFile(std::string_view xml, std::string& out);

// Replies with the document itself (application/xml, no caching).
void ReplyXmlView(WebContext& context, std::string_view xml);

// The content-type value as hex: unsigned_hex without a PIN, else the
// signed form of media_hex with SEC and MAC over body. False (error set)
// for a bad network PIN.
bool OtaContentTypeHex(const OtaCommon& common, std::string_view unsigned_hex,
                       std::string_view media_hex, const std::vector<uint8_t>& body,
                       std::string& hex, std::string& error);

// One settings push: its hex text, the SMS ports, the web-log kind and the
// title of the branch's invalid-format page (used when it is too long).
struct OtaPush {
  std::string hex;
  PushPorts ports;
  const char* log_kind = "WAPOTA";
  size_t max_hex = kMaxFormPushHex;
  std::string_view format_title;
};

// Delivers the push through DeliverPush (UDP to IP recipients, else binary
// SMS; never a push proxy gateway job). A push over max_hex characters or
// over 255 segments gets the branch's page.
void DeliverOtaPush(WebContext& context, SubmissionFiles base, const OtaPush& push);

// The compiled document of a generated XML text, or of the temporary copy
// of a received one: reads xml back from its temporary file, then (unless
// the XML view is asked for, which replies with it) compiles it with
// compile. True with the WBXML in body; false after replying (temporary
// file, view or format page with format_title).
using OtaCompiler = std::size_t (*)(std::string_view, std::vector<std::uint8_t>&, bool);
bool CompileOtaForm(WebContext& context, const RequestParameters& request, std::string_view xml,
                    OtaCompiler compile, std::string_view format_title,
                    std::vector<uint8_t>& body);

// transaction id and 06 + BuildWapPushHeaders(content type) + the body.
std::string OtaPushHex(uint8_t transaction_id, std::string_view content_type_hex,
                       const OtaCommon& common, const std::vector<uint8_t>& body);

// A compiled settings document signed when the request has an OTAPIN
// (unsigned_hex is then replaced by the signed form of media_hex), behind
// the push headers, delivered by DeliverOtaPush with a form's limit. A bad
// network PIN gets the "Invalid Parameter" page.
void PushSignedSettings(WebContext& context, SubmissionFiles base, const OtaCommon& common,
                        uint8_t transaction_id, const std::vector<uint8_t>& body,
                        std::string_view unsigned_hex, std::string_view media_hex,
                        PushPorts ports, const char* log_kind, std::string_view title,
                        size_t max_hex = kMaxFormPushHex);

}  // namespace gw
