// The SyncML and Wireless Village settings forms of web submission: a
// request with OTASYNCML_NAME or OTASYNCML_HOSTADDR gets a SyncSettings
// document (or, with OTASYNCML_TYPE=OMA, a provisioning document with the
// w5 application), one with OTAIMPS_NAME or OTAIMPS_HOSTADDR a WVSettings
// document; each is compiled and pushed, signed with OTAPIN.
#pragma once

#include <string>

#include "gateway/submit/push/ota_delivery.h"

namespace gw {

struct WebContext;
class RequestParameters;

// The OTASYNCML_ and OTAIMPS_ values ("HOSTADDR", "CONTACTS_URI", ...).
OtaFormValues ReadSyncMlForm(const RequestParameters& request);
OtaFormValues ReadWirelessVillageForm(const RequestParameters& request);

// The form's problem ("OTASYNCML_HOSTADDR parameter required", ...), or
// empty; then the document of the form with its defaults applied.
std::string CheckSyncMlForm(const OtaFormValues& form);
std::string SyncMlSettingsXml(OtaFormValues form, bool oma);
std::string WirelessVillageXml(OtaFormValues form);

void ProcessSyncMlForm(WebContext& context, const RequestParameters& request,
                       SubmissionFiles base);
void ProcessWirelessVillageForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base);

}  // namespace gw
