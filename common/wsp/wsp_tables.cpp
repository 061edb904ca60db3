// WSP well-known charset and content-type tables.
#include "common/wsp/wsp_tables.h"

#include <iterator>

#include "common/strings/strings.h"

namespace common {
namespace {

// A MIBenum and the name WspCharsetName returns for it. Both lookup directions scan the table
// linearly, so the order of entries does not affect the results as long as numbers and names stay
// distinct.
struct Charset {
  uint32_t number;
  const char* name;
};

// Names are stored as they are to be printed; WspCharsetCode ignores case, so "UTF-8" and
// "Shift_JIS" still find 106 and 17. No entry has number 0, which keeps 0 free to mean unknown in
// WspCharsetCode.
constexpr Charset kCharsets[] = {
    {3, "us-ascii"},   {4, "iso-8859-1"},  {5, "iso-8859-2"},     {6, "iso-8859-3"},
    {7, "iso-8859-4"}, {8, "iso-8859-5"},  {9, "iso-8859-6"},     {10, "iso-8859-7"},
    {11, "iso-8859-8"}, {12, "iso-8859-9"}, {17, "shift_JIS"},    {106, "utf-8"},
    {1000, "iso-10646-ucs-2"}, {2025, "gb2312"}, {2026, "big5"},
};

// Indexed by the well-known number.
constexpr const char* kContentTypes[] = {
    "*/*",                                       // 0x00
    "text/*",                                    // 0x01
    "text/html",                                 // 0x02
    "text/plain",                                // 0x03
    "text/x-hdml",                               // 0x04
    "text/x-ttml",                               // 0x05
    "text/x-vCalendar",                          // 0x06
    "text/x-vCard",                              // 0x07
    "text/vnd.wap.wml",                          // 0x08
    "text/vnd.wap.wmlscript",                    // 0x09
    "text/vnd.wap.wta-event",                    // 0x0A
    "multipart/*",                               // 0x0B
    "multipart/mixed",                           // 0x0C
    "multipart/form-data",                       // 0x0D
    "multipart/byteranges",                      // 0x0E
    "multipart/alternative",                     // 0x0F
    "application/*",                             // 0x10
    "application/java-vm",                       // 0x11
    "application/x-www-form-urlencoded",         // 0x12
    "application/x-hdmlc",                       // 0x13
    "application/vnd.wap.wmlc",                  // 0x14
    "application/vnd.wap.wmlscriptc",            // 0x15
    "application/vnd.wap.wta-eventc",            // 0x16
    "application/vnd.wap.uaprof",                // 0x17
    "application/vnd.wap.wtls-ca-certificate",   // 0x18
    "application/vnd.wap.wtls-user-certificate", // 0x19
    "application/x-x509-ca-cert",                // 0x1A
    "application/x-x509-user-cert",              // 0x1B
    "image/*",                                   // 0x1C
    "image/gif",                                 // 0x1D
    "image/jpeg",                                // 0x1E
    "image/tiff",                                // 0x1F
    "image/png",                                 // 0x20
    "image/vnd.wap.wbmp",                        // 0x21
    "application/vnd.wap.multipart.*",           // 0x22
    "application/vnd.wap.multipart.mixed",       // 0x23
    "application/vnd.wap.multipart.form-data",   // 0x24
    "application/vnd.wap.multipart.byteranges",  // 0x25
    "application/vnd.wap.multipart.alternative", // 0x26
    "application/xml",                           // 0x27
    "text/xml",                                  // 0x28
    "application/vnd.wap.wbxml",                 // 0x29
    "application/x-x968-cross-cert",             // 0x2A
    "application/x-x968-ca-cert",                // 0x2B
    "application/x-x968-user-cert",              // 0x2C
    "text/vnd.wap.si",                           // 0x2D
    "application/vnd.wap.sic",                   // 0x2E
    "text/vnd.wap.sl",                           // 0x2F
    "application/vnd.wap.slc",                   // 0x30
    "text/vnd.wap.co",                           // 0x31
    "application/vnd.wap.coc",                   // 0x32
    "application/vnd.wap.multipart.related",     // 0x33
    "application/vnd.wap.sia",                   // 0x34
    "text/vnd.wap.connectivity-xml",             // 0x35
    "application/vnd.wap.connectivity-wbxml",    // 0x36
    "application/pkcs7-mime",                    // 0x37
    "application/vnd.wap.hashed-certificate",    // 0x38
    "application/vnd.wap.signed-certificate",    // 0x39
    "application/vnd.wap.cert-response",         // 0x3A
    "application/xhtml+xml",                     // 0x3B
    "application/wml+xml",                       // 0x3C
    "text/css",                                  // 0x3D
    "application/vnd.wap.mms-message",           // 0x3E
    "application/vnd.wap.rollover-certificate",  // 0x3F
    "application/vnd.wap.locc+wbxml",            // 0x40
    "application/vnd.wap.loc+xml",               // 0x41
    "application/vnd.syncml.dm+wbxml",           // 0x42
    "application/vnd.syncml.dm+xml",             // 0x43
    "application/vnd.syncml.notification",       // 0x44
    "application/vnd.wap.xhtml+xml",             // 0x45
    "application/vnd.wv.csp.cir",                // 0x46
    "application/vnd.oma.dd+xml",                // 0x47
    "application/vnd.oma.drm.message",           // 0x48
    "application/vnd.oma.drm.content",           // 0x49
    "application/vnd.oma.drm.rights+xml",        // 0x4A
    "application/vnd.oma.drm.rights+wbxml",      // 0x4B
    "application/vnd.wv.csp+xml",                // 0x4C
    "application/vnd.wv.csp+wbxml",              // 0x4D
    "application/vnd.syncml.ds.notification",    // 0x4E
};

// WspContentTypeName names only the WAP-230 range; the OMA numbers above it
// are known by name only.
constexpr uint32_t kLastNamedContentType = 0x46;

}  // namespace

const char* WspCharsetName(uint32_t number) {
  // The first entry with the number wins; a duplicate number would hide the later name.
  for (const Charset& c : kCharsets) {
    if (c.number == number) return c.name;
  }
  // For a number the table lacks, such as 0; the result is never nullptr, so a caller can print it
  // directly.
  return "unknown";
}

uint32_t WspCharsetCode(std::string_view name) {
  for (const Charset& c : kCharsets) {
    // The whole name is compared, so "utf-8; x" or "utf-8 " does not match any entry.
    if (EqualsNoCase(name, c.name)) return c.number;
  }
  return 0;
}

const char* WspContentTypeTableName(uint32_t number) {
  // The table has 0x4F entries, so 0x4E is the last number with a name. The nullptr past it is
  // what ends a caller's walk over the table.
  return number < std::size(kContentTypes) ? kContentTypes[number] : nullptr;
}

const char* WspContentTypeName(uint32_t number) {
  // Only 0x80 to 0xFF are masked: 0xBE becomes 0x3E and 0xC6 becomes 0x46, while 0x1BE keeps its
  // value and falls to application/unknown.
  if (number >= 0x80 && number <= 0xFF) number &= 0x7F;
  // kLastNamedContentType is below the table size, so the index stays in range. The entries 0x47
  // to 0x4E exist but give application/unknown here, and only WspContentTypeTableName returns
  // them.
  return number <= kLastNamedContentType ? kContentTypes[number] : "application/unknown";
}

uint8_t WspContentTypeCode(std::string_view name) {
  // Linear scan that returns the first matching index; "text/x-vcard" finds "text/x-vCard" at 0x07
  // because case is ignored.
  for (size_t i = 0; i < std::size(kContentTypes); ++i) {
    // The index is at most 0x4E, so the cast to uint8_t keeps it and never reaches
    // kUnknownContentTypeCode (0xFF).
    if (EqualsNoCase(name, kContentTypes[i])) return static_cast<uint8_t>(i);
  }
  return kUnknownContentTypeCode;
}

}  // namespace common
