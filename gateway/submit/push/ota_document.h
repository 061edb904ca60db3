// The OTA document kind of web submission (a request with OTA, OTASyncML,
// OTAOMA, OMAOTA, OTAXMLSettings or OTABookmark): an XML settings or push
// document, taken from a file of the OTA directory (GET) or from the POSTed
// form field OTAXMLSettings or body, recognised by its root element,
// compiled to WBXML, signed when the request has an OTAPIN and the kind
// allows it, and pushed to the port of its kind.
//
// Reads <program data>/OTA/<name> (a plain file name only, ".OTA" or ".BM"
// appended when the name itself is missing); the operator puts the files
// there. A POSTed document passes through a temporary file (ota_delivery.h).
#pragma once

#include <string>
#include <string_view>

#include "gateway/submit/push/ota_delivery.h"

namespace gw {

struct WebContext;
class RequestParameters;

// The kinds a document can be, in the order they are compiled.
enum class OtaDocumentKind {
  kNone,  // browser settings or bookmarks: OTACompile
  kServiceIndication,
  kServiceLoading,
  kCacheOperation,
  kOmaProvisioning,
  kSyncSettings,
  kWirelessVillage,
  kDrmRights,
  kRoapTrigger,
  kEmailNotification,
  kSyncMl,
  kPushToTalk,
};

// The kind the document's content shows (markers searched without regard
// to case, the first match in the recognition order wins: browser
// settings, SyncSettings, WVSettings, SI, SL, CO, provisioning, DRM, ROAP,
// e-mail notification, SyncML, PoC). False when no marker is there.
bool RecogniseOtaDocument(std::string_view xml, OtaDocumentKind& kind);

// True when name can be opened below the OTA directory: not empty, no "/",
// "\\" or "..", no control characters.
bool IsPlainOtaFileName(std::string_view name);

void ProcessOtaDocument(WebContext& context, const RequestParameters& request,
                        SubmissionFiles base);

}  // namespace gw
