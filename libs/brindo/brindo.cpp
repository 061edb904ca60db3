// HMAC-SHA1 through OpenSSL's one-shot EVP_Q_mac, which keeps all its state
// on the call, so concurrent callers share nothing.
#include "libs/brindo/brindo.h"

#include <openssl/evp.h>

#include "common/strings/log.h"

namespace brindo {

std::string GenerateHMAC(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // OpenSSL wants a key pointer even for the empty key.
  static const uint8_t kNoKey = 0;
  const uint8_t* key_bytes = key.empty() ? &kNoKey : key.data();
  static const uint8_t kNoData = 0;
  const uint8_t* data_bytes = data.empty() ? &kNoData : data.data();

  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t mac_length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key_bytes, key.size(), data_bytes,
                data.size(), mac, sizeof mac, &mac_length) == nullptr ||
      mac_length * 2 != kMacTextLength) {
    common::Log("GenerateHMAC", "OpenSSL could not compute HMAC-SHA1");
    return std::string();
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(kMacTextLength);
  for (size_t i = 0; i < mac_length; ++i) {
    text.push_back(kDigits[mac[i] >> 4]);
    text.push_back(kDigits[mac[i] & 0x0F]);
  }
  return text;
}

}  // namespace brindo
