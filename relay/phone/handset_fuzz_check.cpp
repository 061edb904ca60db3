/*
 * Runs the handset readers on raw fuzz bytes and checks what they hand back. CheckUaProfInput
 * reads the bytes as a profile with every dimension, size, colour and list reader, then bounds the
 * list they filled. CheckAcceptInput does the same for a header block, and CheckSmilInput applies
 * fixed rename and removal pairs to the bytes as SMIL and bounds the growth. CleanItem is the item
 * rule they share.
 */
#include "relay/phone/handset_fuzz_check.h"

#include <string>
#include <string_view>
#include <vector>

#include "relay/phone/content_adaptation.h"
#include "relay/phone/uaprof.h"

namespace relay {
namespace {

// An item passes only when it is non-empty, at most limit bytes and free of bytes below 32.
bool CleanItem(const std::string& item, size_t limit) {
  if (item.empty() || item.size() > limit) return false;
  for (unsigned char c : item) {
    if (c < 32) return false;
  }
  return true;
}

}  // namespace

bool CheckUaProfInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  uint32_t w = 0, h = 0;
  GetUaProfImageResolution(doc, true, w, h);
  GetUaProfImageResolution(doc, false, w, h);
  (void)GetUaProfMaxMessageSize(doc);
  (void)GetUaProfColorCapable(doc);
  std::vector<std::string> list;
  for (const char* name : {"MmsCcppAccept", "CcppAccept", "DownloadableSoftwareSupport"}) {
    ReadUaProfList(doc, name, list, "fuzz");
  }
  if (list.size() > kMaxAcceptItems) return false;
  for (const std::string& item : list) {
    // The last byte must also be above 32, which rules out a trailing space; CleanItem's test
    // below 32 lets a space through.
    if (!CleanItem(item, kMaxAcceptItem) || static_cast<unsigned char>(item.back()) <= 32) return false;
  }
  return true;
}

bool CheckAcceptInput(const uint8_t* data, size_t size) {
  const std::string_view headers(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> list;
  ParseAcceptHeaderToArray(headers, list, 50);
  if (list.size() > 50) return false;
  for (const std::string& item : list) {
    if (!CleanItem(item, kMaxAcceptHeaderItem) || item.find_first_of(" ,;") != std::string::npos) {
      return false;
    }
  }
  return true;
}

bool CheckSmilInput(const uint8_t* data, size_t size) {
  std::string smil(reinterpret_cast<const char*>(data), size);
  // Pairs: rename the first few letters to "x", drop "d".
  std::vector<std::pair<std::string, std::string>> pairs = {{"a", "x"}, {"d", ""}, {"cid:b", "y.jpg"}};
  const size_t before = smil.size();
  UpdateSmil(smil, pairs);
  // Each replacement at most adds the length difference; removals only cut.
  if (smil.size() > before * 5 + 5) return false;
  std::string again = smil;
  UpdateSmil(again, {{"d", ""}});
  UpdateSmil(again, {{"d", ""}});
  return true;
}

}  // namespace relay
