// Code-page conversion through iconv and the charset name table.
#include "common/text/code_pages.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "common/strings/log.h"
#include "common/strings/strings.h"
#include "common/strings/utf8.h"

namespace common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct CharsetEntry {
  const char* name;
  unsigned code_page;
};

// The built-in [Charset] table: what it names maps to these numbers.
constexpr CharsetEntry kBuiltInCharsets[] = {
    {"iso-8859-1", 1252}, {"us-ascii", 1252},  {"big5", 950},        {"big-5", 950},
    {"gbk", 936},         {"gb2312", 936},     {"gb2312-80", 936},   {"shift-jis", 932},
    {"shift_jis", 932},   {"iso-8859-2", 1250}, {"iso-8859-4", 1257}, {"iso-8859-5", 1251},
    {"iso-8859-6", 1256}, {"iso-8859-7", 1253}, {"iso-8859-8", 1255}, {"iso-8859-9", 1254},
};

// Further names, as a system MIME charset database knows them.
constexpr CharsetEntry kMimeCharsets[] = {
    {"utf-8", 65001},        {"unicode-1-1-utf-8", 65001}, {"utf-16", 1200},
    {"utf-16le", 1200},      {"unicode", 1200},            {"utf-16be", 1201},
    {"unicodefffe", 1201},   {"iso-10646-ucs-2", 1201},    {"windows-1250", 1250},
    {"windows-1251", 1251},  {"windows-1252", 1252},       {"windows-1253", 1253},
    {"windows-1254", 1254},  {"windows-1255", 1255},       {"windows-1256", 1256},
    {"windows-1257", 1257},  {"windows-1258", 1258},       {"windows-874", 874},
    {"cp1250", 1250},        {"cp1251", 1251},             {"cp1252", 1252},
    {"cp1253", 1253},        {"cp1254", 1254},             {"cp1255", 1255},
    {"cp1256", 1256},        {"cp1257", 1257},             {"cp1258", 1258},
    {"latin1", 1252},        {"ascii", 1252},              {"iso-8859-3", 28593},
    {"iso-8859-13", 28603},  {"iso-8859-15", 28605},       {"latin-9", 28605},
    {"koi8-r", 20866},       {"koi8-u", 21866},            {"euc-jp", 51932},
    {"iso-2022-jp", 50220},  {"csiso2022jp", 50220},       {"x-sjis", 932},
    {"ms_kanji", 932},       {"windows-31j", 932},         {"euc-kr", 51949},
    {"ks_c_5601-1987", 949}, {"korean", 949},              {"gb18030", 54936},
    {"cn-big5", 950},        {"x-x-big5", 950},            {"ibm437", 437},
    {"ibm850", 850},         {"ibm866", 866},              {"cp866", 866},
};

// Code pages whose iconv name is not "CP" and the number.
constexpr CharsetEntry kIconvNames[] = {
    {"UTF-8", 65001},      {"UTF-16LE", 1200},     {"UTF-16BE", 1201},    {"ASCII", 20127},
    {"ISO-8859-1", 28591}, {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593}, {"ISO-8859-4", 28594},
    {"ISO-8859-5", 28595}, {"ISO-8859-6", 28596},  {"ISO-8859-7", 28597}, {"ISO-8859-8", 28598},
    {"ISO-8859-9", 28599}, {"ISO-8859-13", 28603}, {"ISO-8859-15", 28605}, {"KOI8-R", 20866},
    {"KOI8-U", 21866},     {"EUC-JP", 51932},      {"EUC-JP", 20932},     {"ISO-2022-JP", 50220},
    {"ISO-2022-JP", 50221}, {"ISO-2022-JP", 50222}, {"EUC-KR", 51949},    {"GB18030", 54936},
    {"MACINTOSH", 10000},
};

std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

// A converter for one call; closed when it goes out of scope.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : handle_(to.empty() || from.empty() ? reinterpret_cast<iconv_t>(-1)
                                           : iconv_open(to.c_str(), from.c_str())),
        error_(handle_ == reinterpret_cast<iconv_t>(-1) ? errno : 0) {}
  ~Converter() {
    if (ok()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  int error() const { return error_; }
  iconv_t handle() const { return handle_; }

 private:
  iconv_t handle_;
  int error_;
};

// Converts all of `in`, calling on_bad(position) for every input sequence
// the converter rejects or finds cut short; on_bad may rewrite the input there
// or append a replacement to `out`, and returns the number of input bytes to
// skip. Returns 0 or the errno of a failure that is not about the input.
template <typename OnBad>
int RunIconv(iconv_t cd, std::vector<char>& in, std::string& out, OnBad on_bad) {
  char* in_ptr = in.data();
  size_t in_left = in.size();
  std::vector<char> buffer(4096);
  bool flushing = false;  // all input taken; write what a shift state holds
  for (;;) {
    char* out_ptr = buffer.data();
    size_t out_left = buffer.size();
    const size_t rc = flushing ? iconv(cd, nullptr, nullptr, &out_ptr, &out_left)
                               : iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    const int err = rc == static_cast<size_t>(-1) ? errno : 0;
    out.append(buffer.data(), static_cast<size_t>(out_ptr - buffer.data()));
    if (err == 0) {
      if (flushing) return 0;
      if (in_left == 0) flushing = true;
      continue;
    }
    if (err == E2BIG) continue;
    if (!flushing && (err == EILSEQ || err == EINVAL)) {
      // Write out what the converter holds back (a base letter waiting for
      // combining marks, a shift state) so the replacement lands after it.
      out_ptr = buffer.data();
      out_left = buffer.size();
      if (iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) return errno;
      out.append(buffer.data(), static_cast<size_t>(out_ptr - buffer.data()));
      const size_t skip = on_bad(in_ptr);
      const size_t step = skip < in_left ? skip : in_left;
      in_ptr += step;
      in_left -= step;
      continue;
    }
    return err;
  }
}

}  // namespace

std::string CodePageIconvName(unsigned code_page) {
  if (code_page == 0) return {};
  for (const CharsetEntry& e : kIconvNames) {
    if (e.code_page == code_page) return e.name;
  }
  return "CP" + std::to_string(code_page);
}

bool Utf8ToCodePage(std::string& text, unsigned code_page) {
  static constexpr const char* kTag = "UTF8ToLocalString";
  Converter cd(CodePageIconvName(code_page), "UTF-32LE");
  if (!cd.ok()) {
    LogF(kTag, "Error %d from iconv_open for code page %u", cd.error(), code_page);
    return false;
  }
  std::u16string values = Utf8ToCodeValues(UpToNul(text), kNoLimit);
  if (code_page == 1256) {
    for (char16_t& v : values) {
      if (v >= 0x0660 && v <= 0x0669) v = static_cast<char16_t>(u'0' + (v - 0x0660));
    }
  }
  std::vector<char> in;
  in.reserve(values.size() * 4);
  for (size_t i = 0; i < values.size();) {
    char32_t v = NextCodePoint(values, i);
    if (v >= 0xD800 && v <= 0xDFFF) v = kReplacement;
    for (int k = 0; k < 4; ++k) in.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  }
  // A character the code page lacks becomes its replacement character "?",
  // converted like the rest so that a shift state stays right.
  std::string out;
  const int err = RunIconv(cd.handle(), in, out, [](char* at) {
    if (at[0] == '?' && at[1] == 0 && at[2] == 0 && at[3] == 0) return size_t{4};
    at[0] = '?';
    at[1] = at[2] = at[3] = 0;
    return size_t{0};
  });
  if (err != 0) {
    LogF(kTag, "Error %d from iconv for code page %u", err, code_page);
    return false;
  }
  text = std::move(out);
  return true;
}

bool Utf8ToWindows1252(std::string& text) { return Utf8ToCodePage(text, kCodePageWindows1252); }

bool CodePageToUtf8(std::string& text, unsigned code_page) {
  static constexpr const char* kTag = "CodePageToUtf8";
  std::string_view source = text;
  // UTF-16 with a byte-order mark: the mark says the order, and is no
  // character of the text.
  if ((code_page == kCodePageUtf16Le || code_page == kCodePageUtf16Be) && source.size() >= 2) {
    const uint8_t first = static_cast<uint8_t>(source[0]);
    const uint8_t second = static_cast<uint8_t>(source[1]);
    if (first == 0xFF && second == 0xFE) code_page = kCodePageUtf16Le;
    if (first == 0xFE && second == 0xFF) code_page = kCodePageUtf16Be;
    if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
      source.remove_prefix(2);
    }
  }
  Converter cd("UTF-32LE", CodePageIconvName(code_page));
  if (!cd.ok()) {
    LogF(kTag, "Error %d from iconv_open for code page %u", cd.error(), code_page);
    return false;
  }
  // The text ends at its first NUL character, found after the conversion:
  // in UTF-16 most characters hold a zero byte.
  std::vector<char> in(source.begin(), source.end());
  std::string wide;
  const int err = RunIconv(cd.handle(), in, wide, [&wide](char*) {
    const char32_t r = kReplacement;
    for (int k = 0; k < 4; ++k) wide.push_back(static_cast<char>((r >> (8 * k)) & 0xFF));
    return size_t{1};
  });
  if (err != 0) {
    LogF(kTag, "Error %d from iconv for code page %u", err, code_page);
    return false;
  }
  std::string out;
  out.reserve(wide.size() / 2);
  for (size_t i = 0; i + 4 <= wide.size(); i += 4) {
    char32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<uint8_t>(wide[i + static_cast<size_t>(k)]);
    if (v == 0) break;
    AppendUtf8(out, v);
  }
  text = std::move(out);
  return true;
}

bool Windows1252ToUtf8(std::string& text) { return CodePageToUtf8(text, kCodePageWindows1252); }

unsigned CharsetToCodePage(std::string_view name) {
  for (const CharsetEntry& e : kBuiltInCharsets) {
    if (EqualsNoCase(name, e.name)) return e.code_page;
  }
  for (const CharsetEntry& e : kMimeCharsets) {
    if (EqualsNoCase(name, e.name)) return e.code_page;
  }
  // A number alone names no character set, whatever table name it ends.
  if (name.find_first_not_of("0123456789") == std::string_view::npos) return 0;
  // A name that ends in a known one: a prefixed alias ("csbig5", "x-gbk").
  const CharsetEntry* best = nullptr;
  auto ends_with = [](std::string_view text, std::string_view tail) {
    return text.size() > tail.size() && EqualsNoCase(text.substr(text.size() - tail.size()), tail);
  };
  for (const std::span<const CharsetEntry> table :
       {std::span<const CharsetEntry>(kBuiltInCharsets), std::span<const CharsetEntry>(kMimeCharsets)}) {
    for (const CharsetEntry& e : table) {
      if (!ends_with(name, e.name)) continue;
      if (best == nullptr || std::string_view(e.name).size() > std::string_view(best->name).size()) {
        best = &e;
      }
    }
  }
  if (best != nullptr) return best->code_page;
  // The end of a name of the built-in table from one of its parts on
  // ("8859-7" of "iso-8859-7").
  for (const CharsetEntry& e : kBuiltInCharsets) {
    const std::string_view known(e.name);
    if (!ends_with(known, name)) continue;
    const char before = known[known.size() - name.size() - 1];
    if (before == '-' || before == '_') return e.code_page;
  }
  return 0;
}

}  // namespace common
