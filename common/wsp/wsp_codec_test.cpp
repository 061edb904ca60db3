// WSP integer codecs, scanners and well-known tables: golden encodings,
// round trips, and truncated or hostile input.
#include "common/wsp/wsp_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/text_test_tools.h"
#include "common/wsp/wsp_tables.h"

namespace common {
namespace {

using Bytes = std::vector<uint8_t>;

// Pins the exact octets of each encoder at the edges of its forms. 127 is the first Integer-value
// past Short-integer (01 7F), and 16384 the first uintvar of three octets (81 80 00). Value-length
// 200 splits as 1·128 + 72 into the uintvar 81 48 behind the 0x1F quote.
TEST(WspCodecTest, GoldenEncodings) {
  struct Case {
    // All four encoders share the signature (value, out), so one table of function pointers covers
    // them.
    void (*encode)(uint32_t, Bytes&);
    uint32_t value;
    Bytes expected;
  };
  const Case cases[] = {
      {EncodeIntegerValue, 0, {0x80}},
      {EncodeIntegerValue, 126, {0xFE}},
      {EncodeIntegerValue, 127, {0x01, 0x7F}},
      {EncodeIntegerValue, 0x1234, {0x02, 0x12, 0x34}},
      {EncodeLongInteger, 0, {0x01, 0x00}},
      {EncodeLongInteger, 0x00FF0000, {0x03, 0xFF, 0x00, 0x00}},
      {EncodeLongInteger, 0xFFFFFFFF, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
      {EncodeUintvar, 0, {0x00}},
      {EncodeUintvar, 127, {0x7F}},
      {EncodeUintvar, 128, {0x81, 0x00}},
      {EncodeUintvar, 16383, {0xFF, 0x7F}},
      {EncodeUintvar, 16384, {0x81, 0x80, 0x00}},
      {EncodeUintvar, 0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {EncodeValueLength, 30, {0x1E}},
      {EncodeValueLength, 31, {0x1F, 0x1F}},
      {EncodeValueLength, 200, {0x1F, 0x81, 0x48}},
  };
  for (const Case& c : cases) {
    Bytes out = {0xAA};  // encoders append
    c.encode(c.value, out);
    // The expected bytes keep the 0xAA prefix, so an encoder that cleared or overwrote the vector
    // instead of appending fails here.
    Bytes expected = {0xAA};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.value;
  }
}

// The values sit where an encoding changes length: 126/127 (Short- to Long-integer), 255/256 (one
// to two Long-integer octets), 16383/16384 (two to three uintvar octets) and 0xFFFFFF/1<<24 (three
// to four octets).
TEST(WspCodecTest, IntegersRoundTrip) {
  const uint32_t values[] = {0,     1,      30,      31,         126,        127,       128,
                             255,   256,    16383,   16384,      0xFFFF,     0x10000,   0xFFFFFF,
                             1u << 24, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint32_t v : values) {
    Bytes a, b, c;
    EncodeUintvar(v, a);
    EncodeLongInteger(v, b);
    EncodeIntegerValue(v, c);
    uint32_t out = 0;
    const uint8_t* p = a.data();
    ASSERT_TRUE(DecodeUintvar(p, a.data() + a.size(), out));
    EXPECT_EQ(out, v);
    // The cursor must stop exactly at the end of what the encoder wrote; anything else means
    // octets left unread or read beyond it.
    EXPECT_EQ(p, a.data() + a.size());
    p = b.data();
    ASSERT_TRUE(DecodeLongInteger(p, b.data() + b.size(), out));
    EXPECT_EQ(out, v);
    EXPECT_EQ(p, b.data() + b.size());
    p = c.data();
    ASSERT_TRUE(DecodeIntegerValue(p, c.data() + c.size(), out));
    EXPECT_EQ(out, v);
    EXPECT_EQ(p, c.data() + c.size());
  }
}

// Decoders on good, truncated and hostile input: the result, the value and
// how far the cursor moved (it must not move on failure).
TEST(WspCodecTest, DecodersCheckEveryLength) {
  enum Kind { kUintvar, kLong, kInteger, kValueLength, kText };
  struct Case {
    Kind kind;
    Bytes input;
    bool ok;
    uint32_t value;
    size_t consumed;
  };
  // Among the cases, 0x90 0x80 0x80 0x80 0x00 fails because its first group 0x10 shifted by 28
  // needs 33 bits, while 8F FF FF FF 7F is exactly 0xFFFFFFFF. 0x1F 0x81 0x00 announces 128 octets
  // with none after it, and 0x20 is neither a short length nor the 0x1F quote.
  const Case cases[] = {
      {kInteger, {0x83}, true, 3, 1},
      {kInteger, {0x02, 0x01, 0x00}, true, 256, 3},
      {kInteger, {0x02, 0x01}, false, 0, 0},           // long integer cut short
      {kInteger, {}, false, 0, 0},
      {kInteger, {0x00}, false, 0, 0},                 // zero-length long integer
      {kInteger, {0x1F, 0x01, 0x00}, false, 0, 0},     // not an integer
      {kInteger, {0x41, 0x00}, false, 0, 0},           // text, not an integer
      {kLong, {0x05, 0x00, 0x01, 0x02, 0x03, 0x04}, true, 0x01020304, 6},  // leading zero
      {kLong, {0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 0, 0},          // beyond 32 bits
      {kLong, {0x1E}, false, 0, 0},                    // 30 octets announced, none there
      {kLong, {0xFF, 0x00}, false, 0, 0},
      {kUintvar, {0x81, 0x00}, true, 128, 2},
      {kUintvar, {0x80, 0x80, 0x80, 0x80, 0x01}, true, 1, 5},  // redundant zero groups
      {kUintvar, {0x81}, false, 0, 0},                 // continuation with nothing after
      {kUintvar, {0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},  // six octets
      {kUintvar, {0x90, 0x80, 0x80, 0x80, 0x00}, false, 0, 0},        // beyond 32 bits
      {kUintvar, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
      {kValueLength, {0x02, 0xAA, 0xBB}, true, 2, 1},
      {kValueLength, {0x03, 0xAA, 0xBB}, false, 0, 0},  // longer than what follows
      {kValueLength, {0x1F, 0x81, 0x00}, false, 0, 0},  // 128 announced
      {kValueLength, {0x1F, 0x02, 0xAA, 0xBB}, true, 2, 2},
      {kValueLength, {0x1F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, false, 0, 0},
      {kValueLength, {0x20}, false, 0, 0},
      {kText, {'a', 'b', 0x00, 'c'}, true, 2, 3},
      {kText, {0x7F, 0xE9, 0x00}, true, 1, 3},          // quoted text
      {kText, {'a', 'b'}, false, 0, 0},                // no NUL before the end
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const uint8_t* const begin = c.input.data();
    const uint8_t* const end = begin + c.input.size();
    const uint8_t* pos = begin;
    // Sentinels that no case expects, so a decoder that writes its output on failure is caught by
    // the else branches below.
    uint32_t value = 0xDEADBEEF;
    std::string text = "untouched";
    bool ok = false;
    switch (c.kind) {
      case kUintvar: ok = DecodeUintvar(pos, end, value); break;
      case kLong: ok = DecodeLongInteger(pos, end, value); break;
      case kInteger: ok = DecodeIntegerValue(pos, end, value); break;
      case kValueLength: ok = DecodeValueLength(pos, end, value); break;
      case kText:
        ok = DecodeTextString(pos, end, text);
        // A text result is reduced to its length so text cases share the value column: 7F E9 00
        // gives one octet after the quote is dropped and consumes three.
        value = ok ? static_cast<uint32_t>(text.size()) : 0;
        break;
    }
    EXPECT_EQ(ok, c.ok);
    // Checked on failure too, where consumed is 0: the cursor must stay at begin.
    EXPECT_EQ(static_cast<size_t>(pos - begin), c.consumed);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    } else if (c.kind == kText) {
      EXPECT_EQ(text, "untouched");
    } else {
      EXPECT_EQ(value, 0xDEADBEEF);
    }
  }
}

TEST(WspCodecTest, SkipWspValueNeverPassesTheEnd) {
  // Three header octets (0x1F, then uintvar 81 48 = 200) and 200 payload octets; the trailing 0x99
  // must not be skipped, so 203 is expected.
  Bytes long_form = {0x1F, 0x81, 0x48};  // uintvar 200, then 200 octets
  long_form.resize(3 + 200, 0x55);
  long_form.push_back(0x99);
  struct Case {
    Bytes input;
    size_t skipped;
  };
  // Each cut-short case expects the whole input: a length past the end, a uintvar whose
  // continuation bits never clear, and a length of 0xFFFFFFFF all clip to end.
  const Case cases[] = {
      {{0x83, 0x01}, 1},
      {{'t', 'e', 'x', 't', 0x00, 0x84}, 5},
      {{'t', 'e', 'x', 't'}, 4},               // no NUL: the end
      {{0x02, 0xAA, 0xBB, 0xCC}, 3},
      {{0x05, 0xAA}, 2},                      // length beyond the end
      {{0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6},  // broken uintvar
      {{0x1F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 7},  // huge length
      {long_form, 203},
      {{}, 0},
  };
  for (const Case& c : cases) {
    const uint8_t* begin = c.input.data();
    EXPECT_EQ(SkipWspValue(begin, begin + c.input.size()) - begin, static_cast<ptrdiff_t>(c.skipped));
  }
  const Bytes one = {0x83};
  // A cursor already at the end returns end, the one case where the result does not advance.
  EXPECT_EQ(SkipWspValue(one.data() + 1, one.data() + 1), one.data() + 1);
}

TEST(WspCodecTest, FindMmsHeader) {
  // X-Mms-Message-Type m-send-req, Transaction-Id text, an application
  // header, From (value length 5), Content-Type, then To after it.
  const Bytes block = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 'X', '-', 'A', 0x00, 'v', 0x00,
                       0x89, 0x05, 0x80, 'a', 'b', 'c', 0x00, 0x84, 0xA3, 0x97, 'x', 0x00};
  // In the block, Transaction-Id 0x98 sits at offset 2, the application header (two texts) at 6,
  // and From 0x89 at 12 with a Value-length of 5. Content-Type 0x84 0xA3 sits at 19 and To 0x97 at
  // 21, past the end of the search. out starts non-empty to show that a find replaces it.
  Bytes out = {0x01};
  EXPECT_TRUE(FindMmsHeader(block, 0x89, out));
  EXPECT_EQ(out, (Bytes{0x89, 0x05, 0x80, 'a', 'b', 'c', 0x00}));
  // 0x98, 'T', '1' and the NUL make exactly four octets, so a capacity of 4 still fits.
  EXPECT_TRUE(FindMmsHeader(block, 0x98, out, 4));
  EXPECT_EQ(out, (Bytes{0x98, 'T', '1', 0x00}));
  EXPECT_TRUE(FindMmsHeader(block, 0x84, out));
  EXPECT_EQ(out, (Bytes{0x84, 0xA3}));

  // Reset so the failures below can be shown to leave out as it is.
  out = {0x01};
  EXPECT_FALSE(FindMmsHeader(block, 0x97, out));      // after Content-Type
  // From takes seven octets (0x89, 0x05 and five value octets), one more than the capacity.
  EXPECT_FALSE(FindMmsHeader(block, 0x89, out, 6));   // does not fit
  EXPECT_FALSE(FindMmsHeader(block, 0x96, out));      // absent
  EXPECT_FALSE(FindMmsHeader({}, 0x8C, out));
  // A wanted field cut short by the end of the block is not returned.
  const Bytes cut = {0x8C, 0x80, 0x89, 0x05, 0x80, 'a'};
  // The From value announces five octets but only two follow.
  EXPECT_FALSE(FindMmsHeader(cut, 0x89, out));
  const Bytes cut_text = {0x8C, 0x80, 0x96, 'S', 'u', 'b'};
  EXPECT_FALSE(FindMmsHeader(cut_text, 0x96, out));
  const Bytes name_only = {0x8C, 0x80, 0x96};
  EXPECT_FALSE(FindMmsHeader(name_only, 0x96, out));
  EXPECT_EQ(out, (Bytes{0x01}));
}

// The 0x84 right after 0x8C is read as the value m-retrieve-conf, not as Content-Type, because the
// scan steps over names and values in turn. In 0x8C 0x01 0x84 the value is a short length, so the
// result is -1 even though 0x84 follows it.
TEST(WspCodecTest, MmsMessageType) {
  const struct {
    Bytes block;
    int type;
  } cases[] = {
      {{0x8C, 0x84, 0x98, 'a', 0x00, 0x84, 0xA3}, 0x84},
      {{0x98, 'a', 0x00, 0x8C, 0x84, 0x84, 0xA3}, 0x84},  // not first, still in the header
      {{0x8C, 0x80, 0x84, 0xA3}, 0x80},
      {{0x98, 'a', 0x00, 0x84, 0xA3}, -1},                // no type
      {{0x84, 0xA3, 0x8C, 0x84}, -1},                     // only after Content-Type
      {{0x8C, 0x01, 0x84}, -1},                           // a value of another form
      {{0x8C, 'x', 0x00}, -1},
      {{0x8C, 0x00}, -1},
      {{0x8C}, -1},
      {{'<', 'h', 't', 'm', 'l', '>'}, -1},              // a page of text
      {{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.block));
    EXPECT_EQ(MmsMessageType(c.block), c.type);
  }
}

// 0xBE drops its high bit to 0x3E. 0x47 is in the raw table but above the last number
// WspContentTypeName names. 0x1BE lies outside 0x80 to 0xFF and is not masked.
TEST(WspTablesTest, CharsetsAndContentTypes) {
  EXPECT_STREQ(WspCharsetName(106), "utf-8");
  EXPECT_STREQ(WspCharsetName(1000), "iso-10646-ucs-2");
  EXPECT_STREQ(WspCharsetName(0), "unknown");
  EXPECT_EQ(WspCharsetCode("UTF-8"), 106u);
  EXPECT_EQ(WspCharsetCode("Shift_JIS"), 17u);
  EXPECT_EQ(WspCharsetCode("windows-1252"), 0u);

  EXPECT_STREQ(WspContentTypeName(0x3E), "application/vnd.wap.mms-message");
  EXPECT_STREQ(WspContentTypeName(0xBE), "application/vnd.wap.mms-message");
  EXPECT_STREQ(WspContentTypeName(0x83), "text/plain");
  EXPECT_STREQ(WspContentTypeName(0x46), "application/vnd.wv.csp.cir");
  EXPECT_STREQ(WspContentTypeName(0x47), "application/unknown");
  EXPECT_STREQ(WspContentTypeName(0x1BE), "application/unknown");
  EXPECT_EQ(WspContentTypeCode("application/vnd.wap.mms-message"), 0x3E);
  EXPECT_EQ(WspContentTypeCode("APPLICATION/VND.WAP.MULTIPART.RELATED"), 0x33);
  EXPECT_EQ(WspContentTypeCode("text/x-vcard"), 0x07);
  EXPECT_EQ(WspContentTypeCode("application/vnd.oma.drm.content"), 0x49);
  EXPECT_EQ(WspContentTypeCode("application/vnd.syncml.ds.notification"), 0x4E);
  EXPECT_EQ(WspContentTypeCode("application/vnd.wap.mms-message; charset=utf-8"), kUnknownContentTypeCode);
  EXPECT_EQ(WspContentTypeCode(""), kUnknownContentTypeCode);
  EXPECT_STREQ(WspContentTypeTableName(0x4B), "application/vnd.oma.drm.rights+wbxml");
  EXPECT_EQ(WspContentTypeTableName(0x4F), nullptr);
  // Name and number agree both ways over the whole table.
  for (uint32_t n = 0; WspContentTypeTableName(n) != nullptr; ++n) {
    // Each name must give back its own index, which also fails if two entries share a name, since
    // the lookup returns the first match.
    EXPECT_EQ(WspContentTypeCode(WspContentTypeTableName(n)), n);
  }
}

// Inputs the fuzzer found or that stress the scanners; each must be scanned
// without reading outside it (the test runs under the sanitizers in the fuzz
// build and checks only that every decoder stays within the input here).
TEST(WspCodecTest, FuzzCorpusReplays) {
  const std::filesystem::path corpus = test::SourceDir() + "/common/wsp/fuzz_corpus/wsp";
  // A missing corpus fails here instead of passing on no input, as the file count at the end does
  // for an empty directory.
  ASSERT_TRUE(std::filesystem::is_directory(corpus));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint8_t* const begin = data.data();
    const uint8_t* const end = begin + data.size();
    // Every offset is tried as a start, not only value boundaries, so the decoders also see input
    // that begins mid-value.
    for (const uint8_t* p = begin; p < end; ++p) {
      const uint8_t* q = SkipWspValue(p, end);
      // From a position before the end the scanner must advance at least one octet and stop no
      // later than end.
      EXPECT_TRUE(q > p && q <= end);
      uint32_t v;
      std::string text;
      // These four decoders share one signature and are looped over as function pointers; the text
      // decoder outputs a string and is called apart.
      for (auto decode : {DecodeUintvar, DecodeLongInteger, DecodeIntegerValue, DecodeValueLength}) {
        q = p;
        if (decode(q, end, v)) {
          EXPECT_TRUE(q > p && q <= end);
        }
      }
      q = p;
      if (DecodeTextString(q, end, text)) {
        EXPECT_TRUE(q > p && q <= end);
      }
    }
    Bytes out;
    // Every field octet 0x80 to 0xFF is searched; a found field is a copy of part of the block, so
    // never larger than it.
    for (unsigned field = 0x80; field <= 0xFF; ++field) {
      if (FindMmsHeader(data, static_cast<uint8_t>(field), out)) {
        EXPECT_LE(out.size(), data.size());
      }
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace common
