// The web view pages of messages that reach a handset as a link: one page
// pair (WML and XHTML) per SMS text recipient, kept in the MMS-to-SMS data
// directory under the recipient's view code, and one pair per message for
// its push-only recipients, beside the stored message. Written by the
// delivery passes, through the hook relay/app sets in relay/delivery/deliver.h,
// before the SMS or push with the link goes out; read by the view server
// (view_server.h) and the web port's file serving.
//
// Templates come from the data directories (operator files), built-in pages
// when they are missing. Every value from the message is escaped for the
// page it goes into (XML into WML, HTML into XHTML, URL into links).
#pragma once

#include <cstdint>
#include <string_view>

namespace relay {

struct DeliveryRequest;

// Writes the pages of one recipient (push_only false: an SMS text recipient
// whose address, without its "/TYPE=" suffix, is recipient) or of the
// message's push-only recipients (push_only true; recipient unused;
// page_template the template the message named, may be empty).
//
// view_code (SMS text view only): in, the code the pass drew; out, the code
// used: while the view's ".HDR" file exists another code is drawn, at most
// 1,000 times, after which nothing is written (false). View files are
// created exclusively, never overwritten.
//
// True when the page files were written. A false return never stops the
// pass: the SMS or push with the link still goes out.
bool WriteWebViewPages(const DeliveryRequest& request, bool push_only, std::string_view recipient,
                       std::string_view page_template, uint32_t* view_code);

}  // namespace relay
