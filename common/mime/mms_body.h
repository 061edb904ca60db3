// The body of a binary MMS PDU: its entries (content type with Name and
// Charset, Content-Location, Content-ID, "X-" headers, data) after the
// header fields, and the plain file name each part is stored under. Both
// programs' decoders (the relay's header files, the gateway's received
// messages) walk bodies with this. Pure: (pointer, end) in, records out;
// every length is checked against what is there, nothing is read at or past
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mime/mms_headers.h"

namespace common {

inline constexpr size_t kMaxBodyParts = 1001;
inline constexpr size_t kMaxPartXHeaders = 2048;  // characters of one part's "X-" header list
inline constexpr size_t kMaxPartXHeader = 1023;   // characters of one name or value

struct MmsPart {
  uint32_t number = 0;            // from 1
  std::string content_type;       // the media type, no parameters
  std::string charset;            // "" when none (or "unknown")
  std::string name;               // from Name, replaced by Content-Location; raw
  std::string name_parameter;     // the Name parameter as received (for logs)
  std::string content_location;   // the Content-Location header as received (for logs)
  std::string content_id;         // one leading quote dropped; raw
  std::vector<std::string> x_headers;  // "Name: value", control bytes blanked
  std::span<const uint8_t> data;  // inside the PDU
};

struct MmsPdu {
  MmsHeaderText headers;
  std::vector<MmsPart> parts;
  uint32_t declared_parts = 0;    // the body's entry count (a uintvar)
  bool body_cut = false;          // an entry ran past the end, or too many parts
};

// The name of a well-known content type number (the low 7 bits).
using ContentTypeNamer = const char* (*)(uint32_t number);

// Walks the Content-type value of a body entry at pos (pos ends after it).
// media gets the media type: a well-known number (0x80 and up; text empty)
// or, for code 0, the text as far as it decodes. typed gets each well-known
// parameter: its code and its value [value, next). untyped gets each
// untyped one: its name [name, value) and value [value, next). A value of
// one number or one text has no parameters; the walk stops at an octet
// below 32.
struct ContentTypeWalk {
  std::function<void(uint8_t number, std::string text)> media;
  std::function<void(uint8_t code, const uint8_t* value, const uint8_t* next)> typed;
  std::function<void(const uint8_t* name, const uint8_t* value, const uint8_t* next)> untyped;
};
void WalkContentType(const uint8_t*& pos, const uint8_t* end, const ContentTypeWalk& walk);

// Decodes headers (RenderMmsHeaders with options) and body entries. The
// content type of an entry given as a number is named by type_name.
void DecodeMmsPdu(const uint8_t* pos, const uint8_t* end, const MmsHeaderOptions& options,
                  MmsPdu& pdu, ContentTypeNamer type_name);

// True when the PDU is all there: its header fields run through a readable
// Content-Type, and a multipart body holds its entry count and at least
// that many entries, each of whose lengths lies wholly inside the PDU, up
// to its last byte. A body of any other type is whatever follows the
// headers. A PDU cut anywhere in its headers or entries gives false.
bool IsWholeMmsPdu(std::span<const uint8_t> pdu);

// The file name of a part: Name or Content-Location (quotes and path
// stripped, unsafe characters replaced), else the content id treated the
// same way (with the type's extension when it holds no "."), else
// "unk<n>" and the extension. A name that reduces to empty, "." or ".."
// falls back to "unk<n>". ";" becomes "-" (it ends the name in a part
// line). A name longer than kMaxPartFileName is cut, keeping its
// extension. Always a plain name.
//
// With id_characters_only (the parts of a mail), a name from the content id
// keeps only its letters, digits, ".", "-" and "_" ("<\"My Pic!\">" gives
// "MyPic" and the extension).
inline constexpr size_t kMaxPartFileName = 200;
std::string PartFileName(const MmsPart& part, const std::function<std::string(std::string_view)>& extension,
                         bool id_characters_only = false);

}  // namespace common
