// The OMA client provisioning form of web submission (a request with
// OTAOMA_BOOTSTRAP_NAME, OTAOMA_NAPDEF_NAME or OTAOMA_PXLOGICAL_NAME): a
// wap-provisioningdoc with a bootstrap name, one access point, one proxy and
// the browser, MMS, instant messaging, data synchronisation and e-mail
// applications, written from OTAOMA_ parameters, compiled and pushed
// (signed with OTAPIN) to the WAP push port.
#pragma once

#include <string>

#include "gateway/submit/push/ota_delivery.h"

namespace gw {

struct WebContext;
class RequestParameters;

// The OTAOMA_ values ("BOOTSTRAP_NAME", "NAPDEF_NAP-ADDRESS", ...).
OtaFormValues ReadOmaForm(const RequestParameters& request);

// The document of the form, its defaults applied; every value XML-escaped.
std::string OmaProvisioningXml(OtaFormValues form);

void ProcessOmaProvisioningForm(WebContext& context, const RequestParameters& request,
                                SubmissionFiles base);

}  // namespace gw
