// The HTTP Digest client.
#include "relay/net/http_digest.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "common/digest/base64.h"
#include "common/digest/md5.h"
#include "common/runtime/process_state.h"
#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace relay {
namespace {

// Md5Of hashes at most this many bytes of its text.
constexpr size_t kMaxHashed = 499;

// Serialises every read and write of the digest ini in this process, so two authorizations never
// read the same nc and each one increments it once.
std::mutex g_nc_lock;

// Values are written inside double quotes in the header line and into the ini file. A value is
// refused if it is longer than kMaxDigestValue or holds a control byte, a double quote or DEL.
bool Usable(const std::string& value) {
  if (value.size() > kMaxDigestValue) return false;
  for (char c : value) {
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == 127) return false;
  }
  return true;
}

// A 600-byte text is hashed from its first 499 bytes only.
std::string Md5Of(std::string text) {
  if (text.size() > kMaxHashed) text.resize(kMaxHashed);
  return common::MD5HexString(text);
}

// One engine, seeded once from random_device, is shared by all threads; the mutex keeps its state
// from being advanced concurrently.
uint32_t FreshRandom() {
  static std::mutex lock;
  static std::mt19937 engine(std::random_device{}());
  std::lock_guard<std::mutex> guard(lock);
  return engine();
}

// Tick count, a random word and epoch seconds in hex, separated by colons, then the product
// banner. The random word makes two calls in the same tick differ.
std::string CNonceSeed() {
  char text[64];
  std::snprintf(text, sizeof text, "%08X:%08x:%08X:", plat::TickCount(), FreshRandom(),
                static_cast<uint32_t>(plat::NowEpochSeconds()));
  return std::string(text) + common::kProductBanner;
}

}  // namespace

// Finds name case-insensitively, accepting a match only at the start or after a blank, control
// byte or comma, so "nonce" never matches inside "cnonce". Then come optional blanks, '=' and
// optional blanks. A quoted value runs to the matching quote, or to the end; a bare one runs to a
// blank, control byte or comma. For example, from realm="a b", qop=auth, realm gives "a b" and qop
// gives "auth".
bool GetAuthParameter(std::string_view text, std::string_view name, std::string& value, size_t size) {
  value.clear();
  // A size of 0 is refused here before size - 1 is taken below.
  if (name.empty() || size == 0) return false;
  size_t from = 0;
  while (true) {
    size_t after = common::FindNoCase(text, name, from);
    if (after == common::kNone) return false;
    // FindNoCase returns the position after the match, so the match starts name.size() bytes
    // earlier. from moves one past it so a rejected match is not found again.
    size_t at = after - name.size();
    from = at + 1;
    if (at > 0 && static_cast<unsigned char>(text[at - 1]) > ' ' && text[at - 1] != ',') continue;
    size_t pos = after;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] != '=') continue;
    ++pos;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t end;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
      char quote = text[pos++];
      end = text.find(quote, pos);
      if (end == std::string_view::npos) end = text.size();
    } else {
      end = pos;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= '!' && text[end] != ',') ++end;
    }
    // At most size - 1 bytes are kept. With kRead that is kMaxDigestValue + 1, one more than
    // Usable accepts.
    value = std::string(text.substr(pos, std::min(end - pos, size - 1)));
    return true;
  }
}

// Returns 0 and removes the file when realm or nonce is missing or any value is unusable, so the
// next authorization falls back to Basic. Otherwise it writes the new challenge, deletes missing
// optional keys so an earlier challenge's qop or opaque does not linger, and returns 1.
int SaveDigestChallenge(const std::string& digest_ini, bool from_proxy, std::string_view challenge) {
  // One more than the longest kept, so a longer value is seen and refused.
  constexpr size_t kRead = kMaxDigestValue + 2;
  std::string realm, qop, nonce, opaque;
  GetAuthParameter(challenge, "realm", realm, kRead);
  GetAuthParameter(challenge, "qop", qop, kRead);
  GetAuthParameter(challenge, "nonce", nonce, kRead);
  GetAuthParameter(challenge, "opaque", opaque, kRead);
  // The lock covers the checks and the writes, so CreateDigestAuthorization never reads a
  // half-written challenge.
  std::lock_guard<std::mutex> guard(g_nc_lock);
  if (realm.empty() || nonce.empty() || !Usable(realm) || !Usable(nonce) || !Usable(qop) ||
      !Usable(opaque)) {
    plat::RemoveFile(digest_ini);
    return 0;
  }
  pradlo::IniWriteString(digest_ini, "Digest", "realm", realm);
  pradlo::IniWriteString(digest_ini, "Digest", "nonce", nonce);
  if (qop.empty()) {
    pradlo::IniDeleteKey(digest_ini, "Digest", "qop");
  } else {
    pradlo::IniWriteString(digest_ini, "Digest", "qop", qop);
  }
  if (opaque.empty()) {
    pradlo::IniDeleteKey(digest_ini, "Digest", "opaque");
  } else {
    pradlo::IniWriteString(digest_ini, "Digest", "opaque", opaque);
  }
  // Dropping nc restarts the nonce count for the new nonce.
  pradlo::IniDeleteKey(digest_ini, "Digest", "nc");
  if (from_proxy) {
    pradlo::IniWriteString(digest_ini, "Digest", "ProxyAuth", "Yes");
  } else {
    pradlo::IniDeleteKey(digest_ini, "Digest", "ProxyAuth");
  }
  return 1;
}

std::string CreateDigestCNonce() {
  std::string first = common::MD5HexString(CNonceSeed());
  std::string second = common::MD5HexString(CNonceSeed());
  // 32 hex digits of one MD5 plus the 28th and 30th digits of a second, 34 characters in all.
  return first + second[27] + second[29];
}

// Reads the saved challenge and bumps nc under the lock. Without both realm and nonce it returns a
// Basic header of base64 "user:password". Otherwise HA1 is MD5(user:realm:password), and HA2 is
// MD5 of "POST:/" plus path, so the method is always POST and the uri is "/" followed by path.
std::string CreateDigestAuthorization(const std::string& digest_ini, std::string_view user,
                                      std::string_view password, std::string_view path) {
  std::string realm, nonce, qop, opaque, nc;
  bool proxy = false;
  {
    std::lock_guard<std::mutex> guard(g_nc_lock);
    if (plat::FileExists(digest_ini)) {
      // Values read back are cut to kMaxDigestValue, whatever the file holds.
      auto cut = [](std::string value) {
        if (value.size() > kMaxDigestValue) value.resize(kMaxDigestValue);
        return value;
      };
      realm = cut(pradlo::IniGetString(digest_ini, "Digest", "realm"));
      nonce = cut(pradlo::IniGetString(digest_ini, "Digest", "nonce"));
      std::string qop_list = cut(pradlo::IniGetString(digest_ini, "Digest", "qop"));
      opaque = cut(pradlo::IniGetString(digest_ini, "Digest", "opaque"));
      // The stored nc plus one: a stored "3" becomes 4, is written back as "4" and sent as
      // "00000004".
      uint32_t count =
          static_cast<uint32_t>(common::DecimalValue(pradlo::IniGetString(digest_ini, "Digest", "nc"))) + 1;
      // nc is written back only when a challenge is usable, so a Basic header leaves the count
      // alone.
      if (!realm.empty() && !nonce.empty()) {
        pradlo::IniWriteString(digest_ini, "Digest", "nc", std::to_string(count));
      }
      char text[16];
      std::snprintf(text, sizeof text, "%08u", count);
      nc = text;
      // This is a case-insensitive substring search, so any qop list containing "auth" selects
      // auth.
      if (common::FindNoCase(qop_list, "auth") != common::kNone) qop = "auth";
      proxy = pradlo::IniValueIsTrue(pradlo::IniGetString(digest_ini, "Digest", "ProxyAuth"));
    }
  }
  if (realm.empty() || nonce.empty()) {
    return "Authorization: Basic " +
           common::Base64EncodeString(std::string(user) + ":" + std::string(password)) + "\r\n";
  }
  std::string cnonce = CreateDigestCNonce();
  std::string ha1 = Md5Of(std::string(user) + ":" + realm + ":" + std::string(password));
  std::string ha2 = Md5Of("POST:/" + std::string(path));
  // Without qop the response is MD5(HA1:nonce:HA2); with it, MD5(HA1:nonce:nc:cnonce:qop:HA2).
  std::string response = qop.empty() ? Md5Of(ha1 + ":" + nonce + ":" + ha2)
                                     : Md5Of(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
  std::string line = proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ";
  line += "username=\"" + std::string(user) + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
          "\", uri=\"/" + std::string(path) + "\"";
  // qop, nc and cnonce are sent only when they went into the hash. opaque is always sent, empty
  // when none was saved.
  if (!qop.empty()) line += ", qop=\"" + qop + "\", nc=\"" + nc + "\", cnonce=\"" + cnonce + "\"";
  line += ", response=\"" + response + "\", opaque=\"" + opaque + "\"\r\n";
  return line;
}

}  // namespace relay
