// The pass to SMS text recipients ("/TYPE=SMS::<route>"): a view code, the
// view's pages through the engine's page-writer hook (the text goes out
// without them while it is unset), a text SMS through the gateway's web
// port, and the view's record for the web view server. Internal to the
// engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "relay/delivery/phone_pass.h"

namespace relay {

// The text of [MMSSMS] SMSText (or its default) for code and sender.
std::string SmsViewText(std::string_view sms_text_setting, std::string_view sender,
                        std::string_view server, uint32_t code);

// False when the gateway did not take a text (that recipient is logged
// FAILED, neither recorded nor charged, and nothing is retried); the
// engine's result does not change.
bool SmsTextPass(DeliveryCall& call);

}  // namespace relay
