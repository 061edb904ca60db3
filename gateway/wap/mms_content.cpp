// MMS content routines; see mms_content.h.
#include "gateway/wap/mms_content.h"

#include <ctime>

#include "common/mime/mime_types.h"
#include "common/mime/mms_headers.h"
#include "common/mms_encoder/mms_header_fix.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/unique_id.h"
#include "gateway/wap/wbxml_compilers.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

// The tag under which FixMMSHeader logs.
constexpr char kFixTag[] = "FixMMSHeader";
// A type read from QUIBTYPE.INI is cut to this many characters before its control bytes are
// blanked.
constexpr size_t kMaxConfiguredType = 149;

// An extension with its leading dot, paired with its media type.
struct BuiltInType {
  const char* extension;
  const char* type;
};

// The types MMS content needs whatever the machine's tables say.
constexpr BuiltInType kMmsTypes[] = {
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};

// What /etc/mime.types of Debian lacks and handsets send.
constexpr BuiltInType kFallbackTypes[] = {
    {".midi", "audio/midi"},
    {".imy", "audio/imelody"},
    {".rtttl", "audio/rtttl"},
    {".3gp", "video/3gpp"},
    {".dm", "application/vnd.oma.drm.message"},
};

// A linear scan comparing case-insensitively: the first matching row gives the type, and nullptr
// means no row matched. For example, ".JPEG" finds image/jpeg.
const char* FindBuiltIn(const BuiltInType* table, size_t count, std::string_view extension) {
  for (size_t i = 0; i < count; ++i) {
    if (common::EqualsNoCase(table[i].extension, extension)) return table[i].type;
  }
  return nullptr;
}

// Keeps the text after the last / or \, so a dot in a directory name is never taken for an
// extension: "dir.d/a" gives "a".
std::string FileNameOf(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Control bytes are blanked before XML escaping, so the result holds neither control bytes nor
// unescaped markup characters.
std::string Escaped(std::string_view text) {
  std::string out = common::BlankControlBytes(text);
  common::EscapeXmlText(out);
  return out;
}

// The 8 upper-case hexadecimal digits of an id.
std::string Hex8(uint32_t id) { return UniqueFileName("", "", id, ""); }


}  // namespace

// The lookup order sets precedence. The built-in MMS table is tried before QUIBTYPE.INI, so the
// INI cannot override those extensions. The fallback table only fills gaps in the system table.
// The extension keeps its dot: "y.qqq" gives ".qqq" and, if found nowhere, "application/qqq".
std::string GetContentTypeForExtension(std::string_view file_name) {
  std::string name = FileNameOf(file_name);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "application/octet-stream";
  std::string extension = name.substr(dot);
  if (const char* type = FindBuiltIn(kMmsTypes, std::size(kMmsTypes), extension)) return type;
  std::string configured = pradlo::IniGetString(
      pradlo::GetRealProgramDirectory() + "QUIBTYPE.INI", "Extensions", extension);
  configured = common::BlankControlBytes(configured.substr(0, kMaxConfiguredType));
  if (!configured.empty()) return configured;
  std::string system = common::MimeTypeFromSystemTable(extension);
  if (!system.empty()) return system;
  if (const char* type = FindBuiltIn(kFallbackTypes, std::size(kFallbackTypes), extension))
    return type;
  return "application/" + extension.substr(1);
}

// The constraint element is built once and repeated inside each granted permission; with nothing
// set, it is an empty open and close pair. A count of 0 adds no count element. The datetime
// element appears when either start or end is set and holds only the ones that are.
std::string BuildRightsXml(std::string_view part_name, uint32_t id, const DrmOptions& drm) {
  std::string constraint = "<o-ex:constraint>";
  if (drm.constraint_count != 0) {
    constraint += "<o-dd:count>" + std::to_string(drm.constraint_count) + "</o-dd:count>";
  }
  if (!drm.constraint_start.empty() || !drm.constraint_end.empty()) {
    constraint += "<o-dd:datetime>";
    if (!drm.constraint_start.empty())
      constraint += "<o-dd:start>" + Escaped(drm.constraint_start) + "</o-dd:start>";
    if (!drm.constraint_end.empty())
      constraint += "<o-dd:end>" + Escaped(drm.constraint_end) + "</o-dd:end>";
    constraint += "</o-dd:datetime>";
  }
  if (!drm.constraint_interval.empty()) {
    constraint += "<o-dd:interval>" + Escaped(drm.constraint_interval) + "</o-dd:interval>";
  }
  constraint += "</o-ex:constraint>";

  std::string xml =
      "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" "
      "xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\">"
      "<o-ex:context><o-dd:version>1.0</o-dd:version></o-ex:context>"
      "<o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:" +
      Escaped(part_name) + "@" + Hex8(id) +
      "</o-dd:uid></o-ex:context></o-ex:asset><o-ex:permission>";
  // Permissions are written in this fixed order. With none set, the permission element stays
  // empty.
  const std::pair<bool, const char*> permissions[] = {{drm.permission_play, "play"},
                                                      {drm.permission_display, "display"},
                                                      {drm.permission_execute, "execute"},
                                                      {drm.permission_print, "print"}};
  for (const auto& [set, name] : permissions) {
    if (set) xml += std::string("<o-dd:") + name + ">" + constraint + "</o-dd:" + name + ">";
  }
  xml += "</o-ex:permission></o-ex:agreement></o-ex:rights>";
  return xml;
}

// The id is taken before the type check, so refused parts also use one up. The same Hex8(id)
// appears in the boundary, the rights uid and the Content-ID, tying the rights to the content
// part.
bool WrapForwardLock(const std::string& path, const DrmOptions& drm) {
  const uint32_t id = NextUniqueId();
  const std::string type = GetContentTypeForExtension(path);
  if (common::StartsWithNoCase(type, "text/") || common::EqualsNoCase(type, "application/smil"))
    return false;
  std::string content;
  if (!plat::ReadWholeFile(path, content)) return false;
  const std::string name = common::BlankControlBytes(FileNameOf(path));
  // This is the opening boundary line with its CRLF. The closing line at the end reuses the id
  // with "--" appended instead.
  const std::string boundary = "--drm-boundary-" + Hex8(id) + "\r\n";

  std::string message = boundary;
  // With combined delivery, the rights part comes first, as XML text or compiled WBXML, followed
  // by a CRLF and the next boundary.
  if (drm.combined_delivery) {
    std::string rights = BuildRightsXml(name, id, drm);
    message += drm.rights_as_xml ? "Content-type: application/vnd.oma.drm.rights+xml\r\n"
                                 : "Content-type: application/vnd.oma.drm.rights+wbxml\r\n";
    message += "Content-Transfer-Encoding: binary\r\n\r\n";
    if (drm.rights_as_xml) {
      message += rights;
    } else {
      std::vector<uint8_t> wbxml;
      if (OMADRMCompile(rights, wbxml, true) > 0) message.append(wbxml.begin(), wbxml.end());
    }
    message += "\r\n" + boundary;
  }
  message += "Content-type: " + type + "\r\nContent-Transfer-Encoding: binary\r\n";
  if (drm.combined_delivery) message += "Content-ID: <" + name + "@" + Hex8(id) + ">\r\n";
  message += "\r\n";
  // The content goes in byte for byte, NULs and CRLFs included.
  message += content;
  message += "\r\n--drm-boundary-" + Hex8(id) + "--\r\n";
  // The part file itself stays in place; only <path>.dm is written.
  return plat::WriteWholeFileAtomic(path + ".dm", message);
}

bool FixMMSHeader(const std::string& path, uint8_t message_type,
                  const std::vector<std::string>* recipients, bool wap_push, bool sms_push,
                  std::string_view route) {
  std::string bytes;
  if (!plat::ReadWholeFile(path, bytes)) return false;
  // The file is read whole and copied into an octet vector, which FixMmsHeaderBytes edits in
  // place.
  std::vector<uint8_t> pdu(bytes.begin(), bytes.end());
  common::MmsHeaderFixNotes notes;
  // A false result covers both a PDU that needs no change and one whose fields cannot be walked;
  // in either case nothing is written. The current time is cut to 32 bits for any Date that is
  // added.
  if (!FixMmsHeaderBytes(pdu, message_type, recipients, wap_push, sms_push, route,
                         static_cast<uint32_t>(time(nullptr)), &notes)) {
    return false;
  }
  // The notes only drive these log lines; the write below happens for any change.
  if (notes.type_changed) DebugLog(kFixTag, "Changed MMS Message type");
  if (notes.date_added) DebugLog(kFixTag, "Inserted Date header into MMS file");
  if (!plat::WriteWholeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(pdu.data()),
                                                         pdu.size()))) {
    DebugLogF(kFixTag, "Unable to write %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace gw
