// The namespace URIs of the MM7 vocabulary, shared by the MM7 server and the
// MM7 client routes. The v0.09 and the unversioned Release 5 namespaces
// have no published text: the two values here are this relay's choice
// (docs/guide.md names them).
#pragma once

namespace relay::mm7ns {

inline constexpr char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoapEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
// The envelope URI with its last segment "envelope" as "soap-envelope",
// bound to "env" in the answers of the "mm7:" form.
inline constexpr char kSoapEnvelopeAlt[] = "http://schemas.xmlsoap.org/soap/soap-envelope/";
inline constexpr char kXmlSchema1999[] = "http://www.w3.org/1999/XMLSchema";
inline constexpr char kXmlSchemaInstance1999[] = "http://www.w3.org/1999/XMLSchema-instance";
inline constexpr char kXmlSchema2001[] = "http://www.w3.org/2001/XMLSchema";
inline constexpr char kXmlSchemaInstance2001[] = "http://www.w3.org/2001/XMLSchema-instance";

inline constexpr char kRel5Mm7_1_0[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
inline constexpr char kRel5Mm7_1_1[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1";
inline constexpr char kRel5Mm7_1_2[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
inline constexpr char kDefaultSchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";

// The Release 5 MM7 namespace as the submitRequest form's peers expect it:
// without a scheme (a relative reference, which XML parsers warn about).
inline constexpr char kRel5Mm7NoScheme[] = "//www.3gpp.org/MMS/Rel5/MM7";

// Our choices (see above).
inline constexpr char kMm7V009[] = "urn:quib:mm7:v0.09";
inline constexpr char kRel5Unversioned[] = "urn:quib:mm7:rel-5";

inline constexpr char kPapDtd[] = "http://www.wapforum.org/DTD/pap_2.0.dtd";

}  // namespace relay::mm7ns
