// A small WBXML token walker, independent of the compilers' code, that
// checks the nesting of their output.
#include "gateway/wap/wbxml_fuzz_check.h"

#include <string_view>

#include "gateway/wap/wbxml_compilers.h"

namespace gw {
namespace {

// Walks a WBXML document token by token, keeping only the number of open elements with content and
// whether an attribute list is open. Run returns an empty string when each of them is closed by
// its own END and the bytes end on a token boundary.
class Walker {
 public:
  explicit Walker(const std::vector<uint8_t>& b) : p_(b.data()), end_(b.data() + b.size()) {}

  std::string Run() {
    uint32_t value = 0;
    if (!Byte(value)) return "no version";
    if (!Uintvar(value)) return "no public identifier";
    // A public identifier of 0 means the identifier is given as a string table index, which is
    // read as one more uintvar.
    if (value == 0 && !Uintvar(value)) return "no public identifier index";
    if (!Uintvar(value)) return "no charset";
    // The string table length must not run past the end of the input; the table's bytes are
    // skipped unread.
    if (!Uintvar(value) || static_cast<size_t>(end_ - p_) < value) return "bad string table";
    p_ += value;
    size_t depth = 0;
    bool in_attributes = false;
    while (p_ < end_) {
      const uint8_t t = *p_++;
      const uint8_t low = t & 0x3F;
      // 0x00 is SWITCH_PAGE: its page byte is read and dropped, so code pages play no part in the
      // nesting.
      if (t == 0x00) {
        if (!Byte(value)) return "cut SWITCH_PAGE";
      } else if (t == 0x01) {
        // END closes an open attribute list first and closes an element only when no list is open.
        // An END at depth 0 returns before the wrapped depth is used.
        if (in_attributes) in_attributes = false;
        else if (depth-- == 0) return Where("END with nothing open");
      } else if (t == 0x02 || t == 0x80 || t == 0x81 || t == 0x82 || t == 0x83) {
        // These tokens each carry one uintvar: 0x02 and 0x80 to 0x83.
        if (!Uintvar(value)) return Where("cut reference");
      } else if (t == 0x03 || t == 0x40 || t == 0x41 || t == 0x42) {
        // 0x03 and 0x40 to 0x42 carry an inline string that must end in a NUL.
        if (!String()) return Where("unterminated string");
      } else if (t == 0xC3) {
        // 0xC3 carries a uintvar length and then that many bytes, all of which must be present.
        if (!Uintvar(value) || static_cast<size_t>(end_ - p_) < value) return Where("cut OPAQUE");
        p_ += value;
      } else if (in_attributes) {
        // Inside an attribute list, every other byte is an attribute token. Only 0x04 carries an
        // index, and none of them changes the depth.
        if (t == 0x04 && !Uintvar(value)) return Where("cut literal attribute");
      } else if (low == 0x04 || low >= 0x05) {
        // Outside attributes, any low six bits of 4 or more is a tag, and 4 is a literal tag with
        // a uintvar index. Bit 0x40 opens content that needs a later END, and bit 0x80 opens an
        // attribute list. For example, 0xC6 raises the depth to 1 and opens attributes, so two
        // ENDs must follow.
        if (low == 0x04 && !Uintvar(value)) return Where("cut literal tag");
        if (t & 0x40) ++depth;
        if (t & 0x80) in_attributes = true;
      } else {
        // The remaining codes with low bits 0 to 3 that are not handled above (0x43 and 0xC0 to
        // 0xC2) are refused.
        return Where("unexpected token");
      }
    }
    if (in_attributes) return "attribute list left open";
    if (depth != 0) return "elements left open: " + std::to_string(depth);
    return "";
  }

 private:
  bool Byte(uint32_t& v) {
    if (p_ >= end_) return false;
    v = *p_++;
    return true;
  }
  // Big-endian, 7 bits per byte, with the high bit marking that more bytes follow. At most 5 bytes
  // are read, and a value still continuing after them, or cut off by the end, fails. For example,
  // 0x81 0x00 reads as 128.
  bool Uintvar(uint32_t& v) {
    v = 0;
    for (int i = 0; i < 5 && p_ < end_; ++i) {
      const uint8_t b = *p_++;
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool String() {
    while (p_ < end_)
      if (*p_++ == 0) return true;
    return false;
  }
  // The place is the number of bytes still unread after the token, so end-0 means the input ran
  // out there.
  std::string Where(const char* what) const { return std::string(what) + " before offset end-" + std::to_string(end_ - p_); }

  const uint8_t* p_;
  const uint8_t* const end_;
};

using Compile = std::size_t (*)(std::string_view, std::vector<std::uint8_t>&, bool);

// Each compiler the fuzz check drives, with the name its reports carry.
constexpr struct {
  const char* name;
  Compile compile;
} kCompilers[] = {
    {"PushSICompile", PushSICompile},     {"PushSLCompile", PushSLCompile},
    {"PushCOCompile", PushCOCompile},     {"OTACompile", OTACompile},
    {"OTASyncMLCompile", OTASyncMLCompile}, {"OTAWVCompile", OTAWVCompile},
    {"OMADRMCompile", OMADRMCompile},     {"OMAROAPCompile", OMAROAPCompile},
    {"OMAEMNCompile", OMAEMNCompile},     {"NokiaPoCCompile", NokiaPoCCompile},
    {"SyncMLCompile", SyncMLCompile},     {"OTAOMACompile", OTAOMACompile},
};

}  // namespace

std::string CheckWbxmlNesting(const std::vector<uint8_t>& wbxml) { return Walker(wbxml).Run(); }

std::string FuzzWbxmlCompilers(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  for (const auto& c : kCompilers) {
    for (bool utf8 : {true, false}) {
      std::vector<uint8_t> out = {0xEE};  // output is appended after what is there
      const size_t n = c.compile(xml, out, utf8);
      // The leading 0xEE must survive, and the result must count exactly the bytes added after it.
      if (n + 1 != out.size() || out[0] != 0xEE) return std::string(c.name) + ": result is not the bytes appended";
      // A result of 0 is a refusal, and the check above has already confirmed that nothing was
      // appended, so there is nothing to walk.
      if (n == 0) continue;
      // The 0xEE is removed before walking, because the walker reads the version byte first.
      out.erase(out.begin());
      const std::string why = CheckWbxmlNesting(out);
      if (!why.empty()) return std::string(c.name) + (utf8 ? " (UTF-8): " : ": ") + why;
    }
  }
  return "";
}

}  // namespace gw
