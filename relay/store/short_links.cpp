// Short links. See the header.
#include "relay/store/short_links.h"

#include "common/runtime/library_binding.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

// Sixty-four digits, one for each 6-bit value, so the eight digits of a code carry 48 bits.
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.";
constexpr size_t kMaxCode = 20;
constexpr size_t kMaxPath = 2048;
// How many codes are drawn before giving up when each one is already in use.
constexpr int kAttempts = 5;

const common::SqlApi* ShortLinkApi() {
  const common::SqlApi* sql = common::Sql();
  // Both short-link calls must be bound; otherwise no short link is made or resolved.
  if (sql == nullptr || sql->sqlShortURLAdd == nullptr || sql->sqlShortURLGet == nullptr) return nullptr;
  return sql;
}

}  // namespace

std::string ShortLinkCodeOf(uint64_t value) {
  std::string code(kShortLinkCodeLength, 'A');
  // Fills from the right and stops once value reaches 0, leaving the leading 'A's, and drops any
  // bits above the 48. For example, 65 gives 65 % 64 = 1 ('B'), then 1 % 64 = 1 ('B'), so the code
  // is "AAAAAABB".
  for (size_t i = 0; i < kShortLinkCodeLength && value != 0; ++i) {
    code[kShortLinkCodeLength - 1 - i] = kDigits[value % 64];
    value /= 64;
  }
  return code;
}

bool AllocateShortURLWith(std::string_view full_path, std::string& out, const ShortLinkStore& store,
                          const std::function<uint64_t()>& draw) {
  const std::string path(full_path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string code = ShortLinkCodeOf(draw());
    if (store.get(code, nullptr) == 1) continue;  // in use: draw again
    // A failed add ends the attempts at once; only a code in use draws again.
    if (!store.add(code, path)) break;
    out = "/MZ/" + code;
    return true;
  }
  out.clear();
  return false;
}

bool AllocateShortURL(std::string_view full_path, std::string& out) {
  const common::SqlApi* sql = ShortLinkApi();
  if (sql == nullptr || full_path.size() > kMaxPath) return false;
  ShortLinkStore store;
  // The path is not handed back to the caller here. Only a result of exactly 1 counts as in use;
  // any other result lets the add go ahead.
  store.get = [sql](const std::string& code, std::string*) {
    char path[kMaxPath + 1];
    return sql->sqlShortURLGet(code.c_str(), path, sizeof path);
  };
  store.add = [sql](const std::string& code, const std::string& path) {
    return sql->sqlShortURLAdd(code.c_str(), path.c_str()) == 1;
  };
  return AllocateShortURLWith(full_path, out, store, NextRandomBits);
}

bool ResolveShortURL(std::string_view code, std::string& path) {
  const common::SqlApi* sql = ShortLinkApi();
  if (sql == nullptr || code.empty() || code.size() > kMaxCode) return false;
  std::string key(code);
  char text[kMaxPath + 1] = {};
  if (sql->sqlShortURLGet(key.c_str(), text, sizeof text) != 1) return false;
  path = text;
  // A stored empty path counts as not found.
  return !path.empty();
}

}  // namespace relay
