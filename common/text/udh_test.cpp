// The user data header walk: which elements are visited, whether they fill
// the header, and how each length rule reads the three elements acted on.
#include "common/text/udh.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

// Each two characters become one octet. An odd last character is dropped.
std::vector<uint8_t> Octets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

struct WalkCase {
  const char* elements;  // after the header's length octet
  const char* visited;   // "id:available/length" of each visited element
  bool filled;
};

// Each case is walked with a visitor that always returns true, so only the walk's own stops end
// it. The elements it saw are written as "id:available/length".
TEST(UdhWalk, VisitsEachElementAndTellsWhetherTheyFillTheHeader) {
  // "0A" is one octet with no room for a length, so nothing is visited. "0003AA02" is visited with
  // 2 of its 3 value octets and does not fill the header.
  const WalkCase cases[] = {
      {"", "", true},
      {"0003AA0201", "00:3/3", true},
      {"050415811581" "0003AA0201", "05:4/4 00:3/3", true},
      {"0003AA02", "00:2/3", false},      // the value runs past the end
      {"0003AA020100", "00:3/3", false},  // a lone octet is no element
      {"0A", "", false},
  };
  for (const WalkCase& c : cases) {
    std::vector<uint8_t> octets = Octets(c.elements);
    std::string visited;
    bool filled = WalkUdhElements(octets.data(), octets.size(), [&](const UdhElement& e) {
      if (!visited.empty()) visited += ' ';
      char text[32];
      // The id is printed as two upper-case hex digits to match the cases.
      std::snprintf(text, sizeof text, "%02X:%zu/%zu", e.id, e.available, e.length);
      visited += text;
      return true;
    });
    EXPECT_EQ(visited, c.visited) << c.elements;
    EXPECT_EQ(filled, c.filled) << c.elements;
  }
}

// Each case holds one element walked alone, so kind is what ReadUdhElement returned for it.
TEST(UdhWalk, LengthRulesReadTheConcatenationAndPortElements) {
  struct Case {
    const char* element;
    UdhLengthRule rule;
    UdhElementKind kind;
    uint16_t reference, destination, source;
    uint8_t total, sequence;
  };
  // The port case "05040B8423F0" reads 0x0B84 = 2948 and 0x23F0 = 9200. "05020B84" passes only
  // under kAtLeast, with source 0. Element 0A is never read.
  const Case cases[] = {
      {"0003AA0201", UdhLengthRule::kExact, UdhElementKind::kConcatenation, 0xAA, 0, 0, 2, 1},
      {"08041234 0302", UdhLengthRule::kExact, UdhElementKind::kConcatenation, 0x1234, 0, 0, 3, 2},
      {"0004AA020100", UdhLengthRule::kExact, UdhElementKind::kOther, 0, 0, 0, 0, 0},
      {"0004AA020100", UdhLengthRule::kAtLeast, UdhElementKind::kConcatenation, 0xAA, 0, 0, 2, 1},
      {"05040B8423F0", UdhLengthRule::kExact, UdhElementKind::kPorts, 0, 2948, 9200, 0, 0},
      {"05020B84", UdhLengthRule::kExact, UdhElementKind::kOther, 0, 0, 0, 0, 0},
      {"05020B84", UdhLengthRule::kAtLeast, UdhElementKind::kPorts, 0, 2948, 0, 0, 0},
      {"0A03000210", UdhLengthRule::kAtLeast, UdhElementKind::kOther, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string hex;
    // Spaces in a case's text only group the octets and are removed before conversion.
    for (const char* p = c.element; *p; ++p)
      if (*p != ' ') hex += *p;
    std::vector<uint8_t> octets = Octets(hex);
    UdhFields fields;
    // This starts at kOther so that a case where nothing is visited still compares.
    UdhElementKind kind = UdhElementKind::kOther;
    WalkUdhElements(octets.data(), octets.size(), [&](const UdhElement& e) {
      kind = ReadUdhElement(e, c.rule, fields);
      return true;
    });
    EXPECT_EQ(kind, c.kind) << c.element;
    EXPECT_EQ(fields.reference, c.reference) << c.element;
    EXPECT_EQ(fields.total, c.total) << c.element;
    EXPECT_EQ(fields.sequence, c.sequence) << c.element;
    EXPECT_EQ(fields.destination_port, c.destination) << c.element;
    EXPECT_EQ(fields.source_port, c.source) << c.element;
  }
}

// An element cut short reads its missing octets as 0 (the modem's rule).
TEST(UdhWalk, MissingOctetsOfACutElementReadAsZero) {
  // Value octets AA 02 are present and the third is missing, so the reference is AA, the total is
  // 2 and the sequence reads as 0.
  std::vector<uint8_t> octets = Octets("0003AA02");
  UdhFields fields;
  WalkUdhElements(octets.data(), octets.size(), [&](const UdhElement& e) {
    ReadUdhElement(e, UdhLengthRule::kAtLeast, fields);
    return true;
  });
  EXPECT_TRUE(fields.concatenated);
  EXPECT_EQ(fields.total, 2);
  EXPECT_EQ(fields.sequence, 0);
}

}  // namespace
}  // namespace common
