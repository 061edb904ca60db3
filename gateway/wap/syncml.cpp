// SyncMLCompile: SyncML 1.1 messages (typically a server-alerted
// synchronisation request). Elements lie on the SyncML and MetInf tag code
// pages; all text goes as opaque bytes exactly as it stands in the XML.
#include <string>

#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/wap/wbxml_document.h"

namespace gw {
namespace {

// Written into the string table by BeginDocument before anything else, so it sits at offset 0, and
// the header points at that offset.
constexpr std::string_view kPublicId = "-//SYNCML//DTD SyncML 1.1//EN";

// Tag page 0. Lookup compares names without regard to case, and 0 means "not found", so every
// token here is 0x05 or higher.
constexpr WbxmlToken kSyncMLPage[] = {
    {"Add", 0x05},       {"Alert", 0x06},     {"Archive", 0x07},   {"Atomic", 0x08},
    {"Chal", 0x09},      {"Cmd", 0x0A},       {"CmdID", 0x0B},     {"CmdRef", 0x0C},
    {"Copy", 0x0D},      {"Cred", 0x0E},      {"Data", 0x0F},      {"Delete", 0x10},
    {"Exec", 0x11},      {"Final", 0x12},     {"Get", 0x13},       {"Item", 0x14},
    {"Lang", 0x15},      {"LocName", 0x16},   {"LocURI", 0x17},    {"Map", 0x18},
    {"MapItem", 0x19},   {"Meta", 0x1A},      {"MsgID", 0x1B},     {"MsgRef", 0x1C},
    {"NoResp", 0x1D},    {"NoResults", 0x1E}, {"Put", 0x1F},       {"Replace", 0x20},
    {"RespURI", 0x21},   {"Results", 0x22},   {"Search", 0x23},    {"Sequence", 0x24},
    {"SessionID", 0x25}, {"SftDel", 0x26},    {"Source", 0x27},    {"SourceRef", 0x28},
    {"Status", 0x29},    {"Sync", 0x2A},      {"SyncBody", 0x2B},  {"SyncHdr", 0x2C},
    {"SyncML", 0x2D},    {"Target", 0x2E},    {"TargetRef", 0x2F}, {"VerDTD", 0x31},
    {"VerProto", 0x32},  {"NumberOfChanges", 0x33}, {"MoreData", 0x34},
};

// Tag page 1, searched only when a name is not on page 0, so a name on page 0 always wins.
constexpr WbxmlToken kMetInfPage[] = {
    {"Anchor", 0x05},   {"EMI", 0x06},       {"Format", 0x07},     {"FreeID", 0x08},
    {"FreeMem", 0x09},  {"Last", 0x0A},      {"Mark", 0x0B},       {"MaxMsgSize", 0x0C},
    {"Mem", 0x0D},      {"MetInf", 0x0E},    {"Next", 0x0F},       {"NextNonce", 0x10},
    {"SharedMem", 0x11}, {"Size", 0x12},     {"Type", 0x13},       {"Version", 0x14},
    {"MaxObjSize", 0x15},
};

// Replaces the base's header and its one-table lookup: tags come from two pages, and a SWITCH_PAGE
// is written whenever the page changes.
class SyncMLCompiler : public FixedHeaderCompiler {
 public:
  SyncMLCompiler() : FixedHeaderCompiler("SyncMLCompile", "SyncML", 0x02, 0x00, kSyncMLPage) {}

 protected:
  // Public identifier 0, then the index of its text in the string table.
  void WriteHeader(std::vector<uint8_t>& out) override {
    // Version 0x02, then public id 0 meaning "index into the string table follows", then that
    // index (0, the offset of kPublicId), then the charset.
    out.insert(out.end(), {0x02, 0x00, 0x00, kWbxmlCharsetUtf8});
  }
  // Compile calls this after WriteHeader and before the scan, on a fresh, empty table, which is
  // what makes index 0 in the header correct.
  void BeginDocument(std::string_view) override { table_.Add(kPublicId); }

  // element.page is set before each search, so the page returned matches the table that produced
  // the token.
  bool LookUp(std::string_view name, WbxmlElement& element) override {
    element.page = 0;
    if ((element.token = FindToken(kSyncMLPage, name)) != 0) return true;
    element.page = 1;
    return (element.token = FindToken(kMetInfPage, name)) != 0;
  }
  // Runs before the tag byte is written, so the switch comes first: Meta (5A) then Type gives "5A
  // 00 01 53".
  void BeforeTag(const WbxmlElement& element) override { WbxmlSwitchPage(page_, body_, element.page); }
  // Called after the first END of an end tag, so page 0 tags that follow decode correctly. A
  // self-closed page 1 element writes no END and leaves page 1 selected.
  void AfterFirstEnd() override { WbxmlSwitchPage(page_, body_, 0); }

  // Text never goes through the string table or entity decoding. Each piece is written as OPAQUE,
  // a uintvar length, then the raw bytes. For 200 bytes that is C3 81 48, since 200 = 1*128 + 72.
  // The CDATA flag is ignored.
  void Text(std::string_view text, bool) override {
    for (size_t i = 0; i < text.size();) {
      const size_t next = WbxmlTextPieceEnd(text, i, kMaxTextPiece, charset_);
      body_.push_back(kWbxmlOpaque);
      common::EncodeUintvar(static_cast<uint32_t>(next - i), body_);
      body_.insert(body_.end(), text.begin() + i, text.begin() + next);
      i = next;
    }
  }
};

}  // namespace

// A new compiler for each call, so the stack, page and table start empty every time.
std::size_t SyncMLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8) {
  return SyncMLCompiler().Compile(xml, out, utf8);
}

}  // namespace gw
