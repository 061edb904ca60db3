// Delivery receipt text parser.
#include "libs/lurvin/smpp_receipt.h"

#include <cctype>

namespace lurvin {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Position of key in [0, limit) where it starts the text or follows a
// blank; npos when absent.
size_t FindKey(std::string_view text, std::string_view key, size_t limit) {
  for (size_t i = 0; i + key.size() <= limit; ++i) {
    if ((i == 0 || IsBlank(text[i - 1])) && SameLetters(text.substr(i, key.size()), key)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Value after key up to the next blank; false when the key is absent.
bool TakeValue(std::string_view text, std::string_view key, size_t limit, std::string* value) {
  const size_t at = FindKey(text, key, limit);
  if (at == std::string_view::npos) return false;
  size_t begin = at + key.size();
  size_t end = begin;
  while (end < limit && !IsBlank(text[end])) ++end;
  value->assign(text.substr(begin, end - begin));
  return true;
}

}  // namespace

bool ParseDeliveryReceipt(std::string_view text, DeliveryReceipt* out) {
  *out = DeliveryReceipt{};
  size_t limit = text.size();
  const size_t text_key = FindKey(text, "text:", text.size());
  if (text_key != std::string_view::npos) {
    out->text.assign(text.substr(text_key + 5));
    limit = text_key;
  }
  const bool has_id = TakeValue(text, "id:", limit, &out->id);
  TakeValue(text, "sub:", limit, &out->sub);
  TakeValue(text, "dlvrd:", limit, &out->dlvrd);
  TakeValue(text, "submit date:", limit, &out->submit_date);
  TakeValue(text, "done date:", limit, &out->done_date);
  const bool has_stat = TakeValue(text, "stat:", limit, &out->stat);
  TakeValue(text, "err:", limit, &out->err);
  return has_id && has_stat;
}

}  // namespace lurvin
