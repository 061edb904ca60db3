// The common parameters of a web submission: recipients, text or binary
// data, header, coding, sender, receipt and reply flags, route, ports,
// schedule, continue URL and character set, read from the request and
// checked; and the simulated delivery receipt a request with
// "ReceiptMessageId" stands for.
//
// Reads the distribution-list files (distribution_list.h), the SMSC
// message-id store of pradlo ("HTTP" entries, written by the HTTP SMSC
// connection) and [ORVIK] ReceiptRequested of ORVIK.INI; a requested route
// is checked against the configured connections (route_choice.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/directories.h"
#include "gateway/message/udh.h"
#include "gateway/submit/web/segmentation.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/ini_snapshot.h"

namespace gw {

// The store name under which HTTP connections remember the ids of their
// messages for receipts; also the connection that the SMSIN line of such a
// receipt names.
inline constexpr char kReceiptStore[] = "HTTP";

struct WebSubmission {
  std::vector<std::string> recipients;
  MessageContent content;  // text or hexadecimal data, header, pid, dcs
  std::string sender;
  std::string validity;
  std::string service_type;
  std::string billing_info;
  std::string smsc_route;
  bool reply_requested = false;
  bool receipt_requested = false;
  bool receipt_delivered = false;
  bool receipt_failed = false;
  bool receipt_intransit = false;
  std::string receipt_message_id;
  std::string receipt_given_id;  // of a simulated receipt: the id the request named
  bool simulated_receipt = false;
  std::string local_user;  // RouteToLocalUser of a simulated received message
  bool inbound = false;    // written as a received message
  uint16_t source_port = 0;
  uint16_t dest_port = 0;
  SendTime delay;          // year 0: send at once
  bool ota_view_xml = false;
  std::string continue_url;
  std::string smpp_options;
  bool ucs2_text = false;  // a text given with a header was encoded as UCS-2
  unsigned code_page = 0;  // of the request's texts ("charset"); 0: UTF-8
};

// Reads the parameters of request for the web account (empty: anonymous)
// with its forced sender list, runs the checks in their order and, for a
// text given together with a header, encodes it behind the header. True
// when every check passed; otherwise error holds the message of the
// invalid-parameter page. Logs under "ThreadProcessConnection" and "Debug".
// Settings (ReceiptRequested) are read from ini.
bool ReadSubmissionParameters(const RequestParameters& request, std::string_view account,
                              std::string_view forced_senders, const pradlo::IniSnapshot& ini,
                              WebSubmission& out, std::string& error);
// The same over the request text, with ORVIK.INI as it is now.
bool ReadSubmissionParameters(std::string_view request, std::string_view account,
                              std::string_view forced_senders, WebSubmission& out,
                              std::string& error);

// The pieces, for tests and the other message kinds.

// The character set of the request's texts, its "charset": code_page 0
// (UTF-8, taken as it is) when none is named or "utf-8" or "utf8" (any
// case), else the code page of the name (common::CharsetToCodePage). False
// for a name the gateway cannot convert from: unknown, or without a
// converter on this system.
bool GetRequestCharset(const RequestParameters& request, unsigned& code_page);
// The text parameter name of request as UTF-8 (empty when absent). In
// UTF-8 it is read as every value is; in another code page its bytes are
// taken whole (UTF-16 holds zero bytes and bytes below 33 inside its
// characters), converted, and only then end at a NUL character and lose
// their trailing blanks, as a value in UTF-8 does. given_bytes, when not
// null, gets the size of the value as given.
void ReadRequestText(const RequestParameters& request, std::string_view name, unsigned code_page,
                     std::string& text, size_t* given_bytes = nullptr);

// DelayUntil: up to four digits of year, then up to two each of month,
// day, hour and minute, non-digits skipped before each group. False (no
// delay) when the year is 0.
bool ParseDelayUntil(std::string_view text, SendTime& out);
// True when time names a minute that exists: month 1-12, a day of that
// month (29 February only in leap years), hour 0-23, minute 0-59.
bool IsRealDate(const SendTime& time);
// ContinueURL: "javascript:history.back()" when empty; "http://" put in
// front of a value without "://" or "javascript:"; cut to 1024 characters.
std::string NormaliseContinueUrl(std::string_view value);
// True when a normalised continue URL may stand in the reply page's link:
// the default for an empty value, or an http or https URL. Any other
// scheme ("javascript:...", "data:...") would run in the client's browser.
bool IsAllowedContinueUrl(std::string_view given, std::string_view normalised);
// The sender when it is one of the forced senders (comma-separated, any
// case), else the first forced sender; unchanged when the list is empty.
std::string ApplyForcedSender(std::string_view sender, std::string_view forced_senders);
// The text of a simulated receipt.
std::string ReceiptText(std::string_view message_id, bool delivered, bool intransit,
                        int64_t submitted_epoch, int64_t done_epoch);
// True when text holds only hexadecimal digits.
bool IsHexText(std::string_view text);

}  // namespace gw
