// The confirmation PDUs the relay answers MM1 requests with (m-send-conf,
// m-forward-conf, the multimedia-box confirmations): type, the request's
// Transaction-Id field, version, status, then a Response-Text or, on
// acceptance, the Message-ID.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace relay {

// The largest confirmation built, besides its Transaction-Id: a long text
// is cut so the rest fits.
inline constexpr size_t kMaxConfirmationPdu = 2048;

// transaction_field: the request's whole 0x98 field (octet and value),
// copied whole however long (the handset matches the answer by it), or
// empty for "nil". message_id is written (0x8B) instead of text when not
// empty. Text and id stop at a NUL of their own.
std::vector<uint8_t> MM1ConfirmationPdu(uint8_t confirmation_type,
                                        std::span<const uint8_t> transaction_field,
                                        uint8_t version, uint8_t status, std::string_view text,
                                        std::string_view message_id = {});

}  // namespace relay
