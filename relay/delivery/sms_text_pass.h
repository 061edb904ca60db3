// The pass to SMS text recipients ("/TYPE=SMS::<route>"): a view code, the
// view's pages through the engine's page-writer hook (the text goes out
// without them while it is unset), a text SMS through the gateway's web
// port, and the view's record for the web view server. Internal to the
// engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "relay/delivery/phone_pass.h"

namespace relay {

// The text of [MMSSMS] SMSText (or its default) for code and sender.
std::string SmsViewText(std::string_view sms_text_setting, std::string_view sender,
                        std::string_view server, uint32_t code);

// The number of recipients whose text the gateway took. One it did not
// take is logged FAILED, neither recorded nor charged; nothing is retried.
size_t SmsTextPass(DeliveryCall& call);

}  // namespace relay
