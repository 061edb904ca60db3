// The MM1 PDUs. See the header.
#include "relay/phone/mm1_intake.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "common/text/charsets.h"
#include "common/runtime/library_binding.h"
#include "common/http/request_reader.h"
#include "common/strings/request_text.h"
#include "common/wsp/wsp_codec.h"
#include "common/wsp/wsp_tables.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/quibdll.h"
#include "platform/thread.h"
#include "relay/core/debug_log.h"
#include "relay/core/getters.h"
#include "relay/core/settings.h"
#include "relay/core/transaction_log.h"
#include "relay/core/unique_names.h"
#include "relay/accounts/accounting.h"
#include "relay/accounts/quotas.h"
#include "relay/delivery/deliver.h"
#include "relay/mms/addresses.h"
#include "relay/mms/content_policy.h"
#include "relay/mms/send_conf.h"
#include "relay/net/http_client.h"
#include "relay/phone/mm1_request.h"
#include "relay/phone/msisdn.h"
#include "relay/routing/outbound_routing.h"
#include "relay/store/message_origin.h"
#include "relay/store/message_records.h"
#include "relay/store/mm7_id_index.h"

namespace relay {
namespace {

constexpr char kTag[] = "ProcessMM1Request";
constexpr size_t kMaxAddressText = 499;
constexpr size_t kMaxRecipientLines = 1000000;

struct Mm1Context {
  HttpExchange& exchange;
  std::span<const uint8_t> pdu;
  uint8_t version = 0x90;
  std::vector<uint8_t> transaction;  // the request's 0x98 field, or empty
  MM1DeliverFunction deliver = DeliverMMSMessage;
};

bool Has(std::span<const uint8_t> pdu, uint8_t field, std::vector<uint8_t>* out = nullptr) {
  std::vector<uint8_t> value;
  bool found = common::FindMmsHeader(pdu, field, value);
  if (found && out != nullptr) *out = std::move(value);
  return found;
}

// What the accounting callback reads of the request: its header lines (the
// body, some 30 KB of message, is not copied along).
std::string HeaderBlock(const HttpExchange& exchange) {
  return std::string(exchange.request.substr(0, common::GetHeaderBlockLength(exchange.request)));
}

uint8_t ByVersion(uint8_t version, uint8_t newer, uint8_t v10) { return version > 0x90 ? newer : v10; }

// Error-transient-failure (Error-network-problem, the one transient status
// of MMS 1.0): the handset sends the message again later.
uint8_t TransientFailureStatus(uint8_t version) { return ByVersion(version, 0xC0, 0x86); }

// The status of a sender refused: a transient failure when the user store
// could not be read, else Error-transient-sending-address-unresolved.
uint8_t RefusedSenderStatus(uint8_t version, bool store_failed) {
  return store_failed ? TransientFailureStatus(version) : ByVersion(version, 0xC1, 0x84);
}

std::string PduAnswer(const HttpExchange& exchange, const std::vector<uint8_t>& pdu) {
  std::string head = std::string(exchange.Version()) + " 200 OK\r\n" + exchange.ConnectionLine() +
                     "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                     std::to_string(pdu.size()) + "\r\n\r\n";
  head.append(reinterpret_cast<const char*>(pdu.data()), pdu.size());
  return head;
}

void SendPdu(HttpExchange& exchange, const std::vector<uint8_t>& pdu) {
  exchange.Send(PduAnswer(exchange, pdu));
}

void Confirm(Mm1Context& c, uint8_t type, uint8_t status, std::string_view text,
             std::string_view id = {}) {
  SendPdu(c.exchange, MM1ConfirmationPdu(type, c.transaction, c.version, status, text, id));
}

std::string EmptyMMSAnswer(const HttpExchange& exchange) {
  return std::string(exchange.Version()) + " 200 OK\r\n" + exchange.ConnectionLine() +
         "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n";
}

void SendEmptyMMSResponse(HttpExchange& exchange) { exchange.Send(EmptyMMSAnswer(exchange)); }

// The answer to a report that cannot be judged now (the store failed): a
// temporary failure, so that the handset or provider sends it again.
std::string StoreFailureAnswer(const HttpExchange& exchange) {
  return std::string(exchange.Version()) + " 503 Service Unavailable\r\n" + exchange.ConnectionLine() +
         "Retry-After: 60\r\nContent-Length: 0\r\n\r\n";
}

void SendTryLaterResponse(HttpExchange& exchange) { exchange.Send(StoreFailureAnswer(exchange)); }

// The PDU's MMS version byte (0x90 to 0x93; DefaultMMSVersion without one)
// and its Transaction-Id field (empty without one).
uint8_t PduVersion(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> field;
  if (!Has(pdu, 0x8D, &field) || field.size() < 2) return Settings().DefaultMMSVersion;
  return field[1] > 0x93 ? 0x93 : field[1] < 0x90 ? 0x90 : field[1];
}

std::vector<uint8_t> PduTransaction(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> transaction;
  if (!Has(pdu, 0x98, &transaction)) return {};
  return transaction;
}

void SendEaif(HttpExchange& exchange, std::string_view status, std::string_view id = {}) {
  std::string text = std::string(exchange.Version()) + " " + std::string(status) + "\r\n" +
                     exchange.ConnectionLine() + "Content-Length: 0\r\n";
  if (!id.empty()) text += "X-Nokia-QUIB-Message-Id: " + std::string(id) + "\r\n";
  text += "X-Nokia-QUIB-Version: 2.0\r\n\r\n";
  exchange.Send(text);
}

// The text of an address value: a text, or a value length, charset and text.
std::string AddressValue(const uint8_t* pos, const uint8_t* end) {
  if (pos >= end) return {};
  if (*pos <= 31) {
    const uint8_t* p = pos;
    uint32_t length = *p++;
    if (length == 31 && !common::DecodeUintvar(p, end, length)) return {};
    const uint8_t* value_end = (end - p) < static_cast<ptrdiff_t>(length) ? end : p + length;
    p = common::SkipWspValue(p, value_end);  // the charset
    pos = p;
    end = value_end;
  }
  if (pos >= end || (*pos & 0x80) != 0) return {};
  const uint8_t* nul = pos;
  while (nul < end && *nul != 0) ++nul;
  return std::string(reinterpret_cast<const char*>(pos), static_cast<size_t>(nul - pos));
}

bool IsOwnUrl(const std::string& url) {
  std::string_view rest = url;
  if (!common::StartsWithNoCase(rest, "http://")) return false;
  rest.remove_prefix(7);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.find('@') != std::string_view::npos) return false;
  host = host.substr(0, host.find(':'));
  if (host.empty()) return false;
  if (common::EqualsNoCase(host, GetHostName()) || common::StartsWithNoCase(host, "127.")) return true;
  std::string ip = pradlo::QuibIniGetProfileString("QUIB", "IPAddress");
  if (!ip.empty() && common::EqualsNoCase(host, ip)) return true;
  for (const auto& [key, value] : pradlo::IniGetSection(pradlo::QuibIniFilename(), "HostNameSenderOverride")) {
    if (common::EqualsNoCase(host, value)) return true;
  }
  return false;
}

// Every item of every header line name (with its colon) in the header
// block: items end at a byte at or below space, "," or ";" (a parameter
// after ";" skipped to the next ","), continuation lines go on the list;
// prefix put before each, at most max lines in all.
std::vector<std::string> HeaderItems(std::string_view request, std::string_view name,
                                     std::string_view prefix, size_t max) {
  std::vector<std::string> items;
  std::string_view block = request.substr(0, common::GetHeaderBlockLength(request));
  size_t pos = 0;
  while (pos < block.size() && items.size() < max) {
    size_t end = block.find('\n', pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 1;
    if (!common::StartsWithNoCase(line, name)) continue;
    std::string_view value = line.substr(name.size());
    // Continuation lines begin with a space or a tab.
    std::string joined(value);
    while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) {
      size_t next = block.find('\n', pos);
      if (next == std::string_view::npos) next = block.size();
      joined += " " + std::string(block.substr(pos, next - pos));
      pos = next + 1;
    }
    std::string item;
    bool skipping = false;
    auto flush = [&] {
      if (!item.empty() && items.size() < max) {
        DebugLogF("ParseHeaderValueToArray", "%s", common::PrintableText(item).c_str());
        items.push_back(std::string(prefix) + item);
      }
      item.clear();
    };
    for (char c : joined) {
      if (c == ',') {
        flush();
        skipping = false;
      } else if (skipping) {
        continue;
      } else if (c == ';') {
        flush();
        skipping = true;
      } else if (static_cast<unsigned char>(c) <= ' ') {
        flush();
      } else if (item.size() < kMaxAddressText + 1) {
        item += c;
      }
    }
    flush();
  }
  return items;
}

// The sender an application provider or the local system names in the
// From field (address-present token): a charset-tagged text converted to
// UTF-8, a plain text as its address part. Empty otherwise.
std::string FromFieldAddress(std::span<const uint8_t> pdu) {
  std::vector<uint8_t> from;
  if (!Has(pdu, 0x89, &from) || from.size() < 3) return {};
  const uint8_t* pos = from.data() + 1;
  const uint8_t* end = from.data() + from.size();
  uint32_t length = *pos++;
  if (length == 31 && !common::DecodeUintvar(pos, end, length)) return {};
  if (pos >= end || *pos != 0x80) return {};
  ++pos;
  if (pos >= end) return {};
  if (*pos <= 31) {
    const uint8_t* p = pos;
    uint32_t value_length = *p++;
    if (value_length == 31 && !common::DecodeUintvar(p, end, value_length)) return {};
    const uint8_t* value_end = (end - p) < static_cast<ptrdiff_t>(value_length) ? end : p + value_length;
    uint32_t charset = 0;
    if (p < value_end && (*p & 0x80) != 0) {
      charset = *p & 0x7F;
      ++p;
    } else {
      const uint8_t* after = common::SkipWspValue(p, value_end);
      for (const uint8_t* q = p + 1; q < after; ++q) charset = charset << 8 | *q;
      p = after;
    }
    std::string text = AddressValue(p, value_end).substr(0, 100);
    const char* name = common::WspCharsetName(charset);
    std::string charset_name = name == nullptr ? std::string() : name;
    if (!charset_name.empty()) common::ConvertCharsetToUtf8(charset_name, text);
    return text;
  }
  return ExtractAddressSpec(AddressValue(pos, end));
}

// Walks fields until the Content-Type field; calls visit(field, value, end).
template <typename Visit>
const uint8_t* WalkFields(std::span<const uint8_t> pdu, Visit visit) {
  const uint8_t* pos = pdu.data();
  const uint8_t* end = pdu.data() + pdu.size();
  while (pos < end) {
    uint8_t field = *pos;
    const uint8_t* value = pos + 1;
    if ((field & 0x80) == 0) value = common::SkipWspValue(pos, end);  // a text name
    const uint8_t* next = common::SkipWspValue(value, end);
    if (field == 0x84) return pos;
    visit(field, pos, value, next);
    if (next <= pos) break;
    pos = next;
  }
  return nullptr;
}

// The sender handed on: a provider's by its account's rule, the local
// system's as named, a handset's none (the engine takes the account's).
std::string VaspSender(const RequestIdentity& identity, std::string_view sender) {
  if (identity.vasp) return ApplyVaspSenderRule(sender, identity.vasp_sender, identity.vasp_always_replace);
  return identity.local_system ? common::WithoutControlChars(sender) : std::string();
}

// The forward: fetch the named message of this relay and make an m-send-req
// of the request's recipients and the fetched message. False with status set.
bool BuildForward(Mm1Context& c, std::vector<uint8_t>& rebuilt, uint8_t& status) {
  status = 0xE4;
  std::vector<uint8_t> location;
  if (!Has(c.pdu, 0x83, &location)) {
    DebugLog(kTag, "Forward request missing content-location header");
    return false;
  }
  std::string url = AddressValue(location.data() + 1, location.data() + location.size());
  HttpFetch fetch;
  if (!IsOwnUrl(url) || !common::RetrieveURL(url, "", fetch, 0, false, nullptr, 120)) {
    DebugLogF(kTag, "Unable to retrieve message %s", common::PrintableText(url).c_str());
    return false;
  }
  std::span<const uint8_t> fetched(reinterpret_cast<const uint8_t*>(fetch.response.data()) + fetch.header_length,
                                   fetch.body_length);
  if (fetched.size() < 2 || fetched[0] != 0x8C) {
    DebugLog(kTag, "Forwarded message missing message type header");
    return false;
  }
  if (fetched[1] != 0x84) {
    DebugLog(kTag, "Forwarded message is not in m-retrieve-conf format");
    return false;
  }
  rebuilt = {0x8C, 0x80};
  if (c.transaction.empty()) {
    rebuilt.insert(rebuilt.end(), {0x98, 'n', 'i', 'l', 0});
  } else {
    rebuilt.insert(rebuilt.end(), c.transaction.begin(), c.transaction.end());
  }
  rebuilt.insert(rebuilt.end(), {0x8D, c.version, 0x89, 0x01, 0x81});
  WalkFields(c.pdu, [&](uint8_t field, const uint8_t* start, const uint8_t*, const uint8_t* next) {
    if (field == 0x81 || field == 0x82 || field == 0x97) rebuilt.insert(rebuilt.end(), start, next);
  });
  size_t previous = 0;  // Previously-Sent-By fields already in the message
  std::vector<uint8_t> from;
  const uint8_t* body = WalkFields(fetched, [&](uint8_t field, const uint8_t* start, const uint8_t*,
                                                const uint8_t* next) {
    if (field == 0x8A || field == 0x8F || field == 0x96 || field == 0xA0 || field == 0xA1) {
      rebuilt.insert(rebuilt.end(), start, next);
    }
    if (field == 0xA0) ++previous;
    if (field == 0x89) from.assign(start, next);
  });
  if (body == nullptr) {
    DebugLog(kTag, "Could not locate content-type header in forwarded message");
    status = 0xE2;
    return false;
  }
  // The forwarding handset's message was sent before by the fetched one's
  // sender: the value of its From field, the token byte taking the count.
  if (previous < 100 && from.size() >= 3) {
    const uint8_t* pos = from.data() + 1;
    const uint8_t* end = from.data() + from.size();
    uint32_t length = *pos++;
    if ((length != 31 || common::DecodeUintvar(pos, end, length)) && pos < end && *pos == 0x80) {
      const uint8_t count = static_cast<uint8_t>(previous | 0x80);
      std::vector<uint8_t> by = {0xA0};
      by.insert(by.end(), from.begin() + 1, from.end());
      by[1 + (pos - (from.data() + 1))] = count;
      rebuilt.insert(rebuilt.end(), by.begin(), by.end());
      std::vector<uint8_t> when;
      common::EncodeLongInteger(static_cast<uint32_t>(plat::NowEpochSeconds()), when);
      rebuilt.push_back(0xA1);
      common::EncodeValueLength(static_cast<uint32_t>(when.size() + 1), rebuilt);
      rebuilt.push_back(count);
      rebuilt.insert(rebuilt.end(), when.begin(), when.end());
    }
  }
  rebuilt.insert(rebuilt.end(), body, fetched.data() + fetched.size());
  status = 0;
  return true;
}

void Submit(Mm1Context& c, bool forward) {
  HttpExchange& exchange = c.exchange;
  DebugLog(kTag, forward ? "Got m-forward-req" : "Got m-send-req");
  const uint8_t conf_type = forward ? 0x8A : 0x81;
  MM1RequestPath path = ParseMM1RequestPath(exchange.request);
  uint8_t status = 0;
  if (!forward && !Has(c.pdu, 0x84)) {
    DebugLog(kTag, "Message missing content-type header");
    status = ByVersion(c.version, 0xE2, 0x83);
  }
  RequestIdentity identity;
  AuthenticateMM1Sender(exchange.request, exchange.client, exchange.socket, path, c.version, identity);
  if (identity.authenticated) exchange.Accepted();
  const bool eaif = identity.vasp && identity.style == ReplyStyle::Eaif;
  if (identity.authenticated && status == 0) {
    std::vector<uint8_t> value;
    if (Has(c.pdu, 0x94, &value) && value.size() >= 2 && value[1] == 0x80) {
      DebugLog(kTag, "Address hiding not supported");
      if (c.version > 0x91) status = 0xEA;
    }
    if (status == 0 && (Has(c.pdu, 0x9C) || Has(c.pdu, 0x9E))) {
      DebugLog(kTag, "Reply charging not supported");
      status = ByVersion(c.version, 0xE9, 0x87);
    }
  }
  std::vector<uint8_t> rebuilt;
  if (forward && identity.authenticated && status == 0) {
    try {
      if (BuildForward(c, rebuilt, status)) c.pdu = rebuilt;
    } catch (const std::bad_alloc&) {
      DebugLog(kTag, "memory allocation failure");
      status = 0xC0;
    }
  }
  if (!identity.authenticated || status != 0) {
    if (eaif) {
      SendEaif(exchange, "499 Rejected");
    } else if (status == 0 && identity.store_failed) {
      Confirm(c, conf_type, RefusedSenderStatus(c.version, true), "User store failure; try again later");
    } else {
      Confirm(c, conf_type, status != 0 ? status : RefusedSenderStatus(c.version, false), "");
    }
    return;
  }
  std::vector<std::string> lines;
  std::string sender;
  if (identity.vasp) {
    lines = HeaderItems(exchange.request, "X-Nokia-QUIB-To:", "BCC: ", kMaxRecipientLines);
    sender = common::GetHeaderText(exchange.request, "X-Nokia-QUIB-From:", 31, 1024).substr(0, 100);
  }
  const bool header_recipients = !lines.empty();
  for (std::string& line : PduRecipientLines(c.pdu, header_recipients)) {
    if (lines.size() < kMaxRecipientLines) lines.push_back(std::move(line));
  }
  if (sender.empty() && (identity.local_system || identity.vasp)) sender = FromFieldAddress(c.pdu);
  // The gateway's web form names its sender in the query when the message
  // itself names none.
  for (const std::string& parameter : identity.parameters) {
    if (!sender.empty() || !identity.local_system) break;
    if (common::StartsWithNoCase(parameter, "SENDER=")) sender = parameter.substr(7, 100);
  }
  for (const std::string& line : lines) DebugLogF(kTag, "Recipient %s", line.c_str());
  KeepValidRecipients(lines, Settings().PhoneNumberMaxLength);
  if (lines.empty()) {
    DebugLog(kTag, "No valid recipients!");
    if (eaif) {
      SendEaif(exchange, "400 No Valid Message Recipients");
    } else {
      Confirm(c, conf_type, ByVersion(c.version, 0xE2, 0x83), "No valid recipients for message");
    }
    return;
  }
  std::string auto_bcc = Settings().AutoBCC;
  while (!auto_bcc.empty() && static_cast<unsigned char>(auto_bcc.back()) <= ' ') auto_bcc.pop_back();
  if (!auto_bcc.empty()) lines.push_back("BCC: " + auto_bcc);

  const std::string vasp_sender = VaspSender(identity, sender);
  const std::string account = identity.local_system ? std::string() : identity.account;
  // What the user store could not answer (whether a recipient is local,
  // the sender's limits) is refused for now, so that the sender tries
  // again rather than the message leaving by a route or being refused.
  auto refuse_for_now = [&] {
    LogQuibTransaction("MMSIN", exchange.client, identity.account, "", "User Store Failure", "FAILED", 0);
    if (eaif) {
      SendTryLaterResponse(exchange);
    } else {
      Confirm(c, conf_type, RefusedSenderStatus(c.version, true), quibdll::kTryLaterText);
    }
  };
  if (!RouteRecipientLines(account, lines, identity.vasp ? vasp_sender : std::string(), vasp_sender,
                           c.pdu.size())) {
    refuse_for_now();
    return;
  }
  auto refuse_over_quota = [&](const std::string& reason) {
    if (eaif) {
      SendEaif(exchange, "599 Message Quota Exceeded");
    } else {
      Confirm(c, conf_type, 0x82, reason.empty() ? "Message rejected" : reason);
    }
  };
  if (!identity.local_system) {
    std::string reason;
    const QuotaCheck quota =
        CheckMmsUserQuota(identity.account, static_cast<uint32_t>(lines.size()), true, &reason);
    if (quota == QuotaCheck::kStoreFailed) {
      refuse_for_now();
      return;
    }
    if (quota != QuotaCheck::kAllowed) {
      refuse_over_quota(reason);
      return;
    }
    reason.clear();
    if (!AuthoriseRecipients("MMSSend", identity.account, lines, static_cast<uint32_t>(lines.size()),
                             c.pdu.size(), identity.vasp ? vasp_sender : std::string(),
                             AccountingHeaderText(c.pdu, exchange.request), &reason)) {
      if (eaif) {
        SendEaif(exchange, "499 Message Rejected");
      } else {
        Confirm(c, conf_type, 0x82, reason.empty() ? "Message rejected" : reason);
      }
      return;
    }
  }
  uint64_t limit = Settings().MMSMessageSizeLimitBytes;
  if (limit != 0 && c.pdu.size() > limit) {
    std::string text = "Message Size Limit Exceeded:  " + std::to_string(c.pdu.size()) + " > " +
                       std::to_string(limit);
    DebugLog(kTag, text.c_str());
    if (eaif) {
      SendEaif(exchange, "599 Message Size Limit Exceeded");
    } else {
      Confirm(c, conf_type, 0x82, text);
    }
    return;
  }
  if (!identity.vasp && identity.style != ReplyStyle::Eaif) {
    static BlockList blocked(pradlo::GetProgramDataDirectory() + "MMSBLOCK.TXT");
    if (CheckMMSBlockedContent(c.pdu.data(), c.pdu.data() + c.pdu.size(), blocked)) {
      Confirm(c, conf_type, 0x82, "Message Content is not allowed");
      return;
    }
  }
  DeliveryRequest request;
  request.recipients = std::move(lines);
  request.sender_account = identity.local_system ? std::string() : identity.account;
  request.sender_name = identity.sender_name;
  request.origin_text = identity.imsi.empty() ? exchange.client : "IMSI=" + identity.imsi;
  request.submitter_text = identity.description;
  request.message_number = NextRandomId();
  const std::string id = NewStoreId(request.message_number, plat::NowEpochSeconds());
  request.store_id = id;
  // The id the confirmation gives, so that the engine records where the
  // message came from and its reports can name it.
  const std::string host = GetHostName();
  request.message_id = host.empty() ? id : id + "@" + host;
  request.pdu.assign(c.pdu.begin(), c.pdu.end());
  if (identity.local_system) {
    request.extra_args = identity.parameters;
  }
  request.sender_address = vasp_sender;
  request.request_data = HeaderBlock(exchange);
  // The sender's messages are counted as the message is taken on: the
  // submissions that passed the check above together cannot all pass the
  // limit.
  std::string reason;
  const CountedDelivery delivered = DeliverCountingSender(request, c.deliver, &reason);
  if (delivered == CountedDelivery::kOverQuota) {
    refuse_over_quota(reason);
    return;
  }
  if (delivered == CountedDelivery::kDelivered) {
    std::string message_id = request.store_id.empty() ? std::string(id) : request.store_id;
    message_id += "@" + GetHostName();
    if (eaif) {
      DebugLogF(kTag, "Message id %s", message_id.c_str());
      SendEaif(exchange, "204 No Content", message_id);
    } else {
      Confirm(c, conf_type, 0x80, "", message_id);
    }
    return;
  }
  if (request.store_failed) {
    refuse_for_now();
    return;
  }
  if (request.write_failed) {
    // The disk could not take the message: the handset sends it again.
    LogQuibTransaction("MMSIN", exchange.client, identity.account, "", "Write Failure", "FAILED", 0);
    if (eaif) {
      SendTryLaterResponse(exchange);
    } else {
      Confirm(c, conf_type, TransientFailureStatus(c.version), "Message not stored; try again later");
    }
    return;
  }
  if (reason.empty()) reason = "Invalid message recipient";
  DebugLog(kTag, reason.c_str());
  if (eaif) {
    SendEaif(exchange, "400 Message Format Corrupt");
  } else {
    Confirm(c, conf_type, ByVersion(c.version, 0xE5, 0x83), reason);
  }
}

// A read report: the To field's text is the one recipient, the rest rebuilt
// (the Message-ID as the sender's system knows it) and handed to the engine.
// Its sender unknown to a user store that cannot be read: sent back for now.
// With the SQL store bound the report goes only to the sender the store
// recorded for that id, and a report on an id it does not know is dropped.
void ReadReport(Mm1Context& c) {
  HttpExchange& exchange = c.exchange;
  MM1RequestPath path = ParseMM1RequestPath(exchange.request);
  RequestIdentity identity;
  AuthenticateMM1Sender(exchange.request, exchange.client, exchange.socket, path, c.version, identity);
  if (identity.store_failed) {
    exchange.Send(StoreFailureAnswer(exchange));
    return;
  }
  if (identity.authenticated) exchange.Accepted();
  std::vector<uint8_t> to, from, message_id;
  std::string recipient;
  if (Has(c.pdu, 0x97, &to)) {
    recipient = common::WithoutControlChars(AddressValue(to.data() + 1, to.data() + to.size()));
  }
  bool complete = !recipient.empty() && Has(c.pdu, 0x89, &from) && Has(c.pdu, 0x8B, &message_id);
  if (identity.authenticated && complete) {
    std::string id = AddressValue(message_id.data() + 1, message_id.data() + message_id.size());
    // Only an id of this relay's store names a record to read.
    std::string original = GetOriginalMessageID(id, GetHostName());
    if (!original.empty()) id = original;
    std::string sender;
    switch (ReportTargetOf(id, recipient, &sender, kTag)) {
      case ReportTarget::kAsNamed:
        break;
      case ReportTarget::kSender:
        if (sender != recipient) {
          recipient = sender;
          to = {0x97};
          to.insert(to.end(), sender.begin(), sender.end());
          to.push_back(0);
        }
        break;
      case ReportTarget::kDropped:
        SendEmptyMMSResponse(exchange);
        return;
      case ReportTarget::kRetryLater:
        SendTryLaterResponse(exchange);
        return;
    }
    std::vector<uint8_t> pdu = {0x8C, 0x87, 0x8D, c.version, 0x8B};
    pdu.insert(pdu.end(), id.begin(), id.end());
    pdu.push_back(0);
    pdu.insert(pdu.end(), to.begin(), to.end());
    pdu.insert(pdu.end(), from.begin(), from.end());
    for (uint8_t field : {uint8_t{0x9B}, uint8_t{0xB7}, uint8_t{0xB8}, uint8_t{0xB9}}) {
      std::vector<uint8_t> value;
      if (Has(c.pdu, field, &value)) pdu.insert(pdu.end(), value.begin(), value.end());
    }
    const RelaySettings& settings = Settings();
    if (settings.MSISDNHeaderConvertToLocalNumber && !settings.MSISDNHeaderDefaultCountryCode.empty()) {
      recipient = ApplyMsisdnLocalPrefix(recipient, settings.MSISDNHeaderDefaultCountryCode,
                                         settings.MSISDNHeaderLocalPrefix);
    }
    DeliveryRequest request;
    request.recipients = {recipient};
    request.sender_address =
        VaspSender(identity, identity.vasp || identity.local_system ? FromFieldAddress(c.pdu) : std::string());
    request.sender_account = identity.local_system ? std::string() : identity.account;
    if (!RouteRecipientLines(request.sender_account, request.recipients,
                             identity.vasp ? request.sender_address : std::string(), request.sender_address, 0)) {
      SendTryLaterResponse(exchange);
      return;
    }
    request.origin_text = identity.imsi.empty() ? exchange.client : "IMSI=" + identity.imsi;
    request.submitter_text = identity.description;
    request.message_number = NextRandomId();
    // The engine takes no request without a store id: the report names the
    // read message's, or (another relay's id) gets one of its own.
    request.store_id = ReportStoreId(id, request.message_number, plat::NowEpochSeconds());
    request.message_id = id;
    request.pdu = std::move(pdu);
    request.request_data = HeaderBlock(exchange);
    std::string reason;
    if (c.deliver(request, &reason) == 0) DebugLogF(kTag, "Read report not delivered: %s", reason.c_str());
  }
  SendEmptyMMSResponse(exchange);
}

// A provider's delivery report on the EAIF path: the reported id mapped to
// the relay's own, the message's first sender (kept by the SQL store) as
// the one recipient, the report handed to the engine. Acknowledged with the
// empty answer, unless the store failed (503: the provider sends it again).
void EaifDeliveryReport(Mm1Context& c, const MM1RequestPath& path) {
  HttpExchange& exchange = c.exchange;
  RequestIdentity identity;
  AuthenticateMM1Sender(exchange.request, exchange.client, exchange.socket, path, c.version, identity, true);
  if (identity.authenticated) exchange.Accepted();
  std::vector<uint8_t> id_field, to;
  bool complete = Has(c.pdu, 0x8B, &id_field) && Has(c.pdu, 0x85) && Has(c.pdu, 0x95);
  std::string peer_id = complete ? AddressValue(id_field.data() + 1, id_field.data() + id_field.size()) : "";
  if (identity.authenticated && identity.vasp && !peer_id.empty()) {
    std::string mapped = peer_id;
    MapPeerMessageId(peer_id, mapped);
    MessageOrigin origin;
    const OriginLookup found = LookUpMessageOrigin(common::Sql(), mapped, &origin);
    if (found == OriginLookup::kFailed) {
      DebugLogF(kTag, "Message ID %s not looked up: the SQL store failed", common::PrintableText(peer_id).c_str());
      SendTryLaterResponse(exchange);
      return;
    }
    const std::string first_sender =
        found == OriginLookup::kFound ? common::WithoutControlChars(origin.sender) : std::string();
    if (first_sender.empty()) {
      DebugLogF(kTag, "Message ID %s not found in MMS Message ID tracking database",
                common::PrintableText(peer_id).c_str());
    } else {
      DebugLogF(kTag, "Remote Message ID %s matches local Message ID %s", common::PrintableText(peer_id).c_str(),
                common::PrintableText(mapped).c_str());
      std::string recipient = first_sender;
      const RelaySettings& settings = Settings();
      if (settings.MSISDNHeaderConvertToLocalNumber && !settings.MSISDNHeaderDefaultCountryCode.empty()) {
        recipient = ApplyMsisdnLocalPrefix(recipient, settings.MSISDNHeaderDefaultCountryCode,
                                           settings.MSISDNHeaderLocalPrefix);
      }
      std::string reporter;
      if (Has(c.pdu, 0x97, &to)) reporter = AddressValue(to.data() + 1, to.data() + to.size());
      // The PDU as received, its Message-ID naming the relay's message.
      std::vector<uint8_t> pdu;
      const uint8_t* rest = WalkFields(c.pdu, [&](uint8_t field, const uint8_t* start, const uint8_t*,
                                                  const uint8_t* next) {
        if (field == 0x8B) {
          pdu.push_back(0x8B);
          pdu.insert(pdu.end(), mapped.begin(), mapped.end());
          pdu.push_back(0);
        } else {
          pdu.insert(pdu.end(), start, next);
        }
      });
      if (rest != nullptr) pdu.insert(pdu.end(), rest, c.pdu.data() + c.pdu.size());
      DeliveryRequest request;
      request.recipients = {recipient};
      request.sender_account = identity.account;
      request.sender_address = VaspSender(identity, reporter);
      if (!RouteRecipientLines(request.sender_account, request.recipients, request.sender_address,
                               request.sender_address, 0)) {
        SendTryLaterResponse(exchange);
        return;
      }
      request.origin_text = exchange.client;
      request.submitter_text = identity.description;
      request.message_number = NextRandomId();
      request.store_id = ReportStoreId(mapped, request.message_number, plat::NowEpochSeconds());
      request.message_id = mapped;
      request.pdu = std::move(pdu);
      request.request_data = HeaderBlock(exchange);
      std::string reason;
      if (c.deliver(request, &reason) == 0) {
        DebugLogF(kTag, "Delivery report not delivered: %s", reason.c_str());
      }
    }
  }
  SendEmptyMMSResponse(exchange);
}

const char* IllegalName(uint8_t type) {
  switch (type) {
    case 0x81: return "Got m-send-conf (illegal PDU)";
    case 0x82: return "Got m-notification-ind (illegal PDU)";
    case 0x84: return "Got m-retrieve-conf (illegal PDU)";
    case 0x86: return "Got m-delivery-ind (illegal PDU)";
    case 0x88: return "Got m-read-orig-ind (illegal PDU)";
    case 0x8A: return "Got m-forward-conf (illegal PDU)";
    case 0x8C: return "Got m-mbox-store-conf (illegal PDU)";
    case 0x8E: return "Got m-mbox-view-conf (illegal PDU)";
    case 0x90: return "Got m-mbox-upload-conf (illegal PDU)";
    case 0x92: return "Got m-mbox-delete-conf (illegal PDU)";
    case 0x93: return "Got m-mbox-descr (illegal PDU)";
    default: return nullptr;
  }
}

}  // namespace

std::vector<std::string> PduRecipientLines(std::span<const uint8_t> pdu, bool display_only) {
  std::vector<std::string> lines;
  WalkFields(pdu, [&](uint8_t field, const uint8_t*, const uint8_t* value, const uint8_t* next) {
    const char* kind = field == 0x97 ? "TO: " : field == 0x82 ? "CC: " : field == 0x81 ? "BCC: " : nullptr;
    if (kind == nullptr || (display_only && field == 0x81)) return;
    std::string text = AddressValue(value, next);
    size_t start = 0;
    while (start < text.size()) {
      size_t stop = text.find_first_of(",;", start);
      if (stop == std::string::npos) stop = text.size();
      // Lines end up in the engine's files: no control character stays.
      std::string address = common::WithoutControlChars(text.substr(start, stop - start));
      while (!address.empty() && static_cast<unsigned char>(address.back()) <= ' ') address.pop_back();
      size_t lead = 0;
      while (lead < address.size() && address[lead] == ' ') ++lead;
      address.erase(0, lead);
      if (address.find('@') != std::string::npos) {
        size_t type = common::FindNoCase(address, "/TYPE=");
        if (type != common::kNone) address.resize(type - 6);
      }
      if (!address.empty()) lines.push_back((display_only ? "D-" : "") + std::string(kind) + address);
      start = stop + 1;
    }
  });
  return lines;
}

void KeepValidRecipients(std::vector<std::string>& lines, uint32_t max_length) {
  std::vector<std::string> kept;
  for (std::string& line : lines) {
    if (common::StartsWithNoCase(line, "D-")) {
      kept.push_back(std::move(line));
      continue;
    }
    std::string_view address = line;
    for (std::string_view prefix : {"TO: ", "CC: ", "BCC: "}) {
      if (common::StartsWithNoCase(address, prefix)) {
        address.remove_prefix(prefix.size());
        break;
      }
    }
    while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
    address = address.substr(0, kMaxAddressText);
    size_t type = common::FindNoCase(address, "/TYPE=");
    std::string_view bare = type == common::kNone ? address : address.substr(0, type - 6);
    size_t ats = std::count(bare.begin(), bare.end(), '@');
    bool valid = ats == 1 || (ats == 0 && IsPhoneNumberAddress(bare) &&
                              (max_length == 0 || bare.size() <= max_length));
    if (valid) kept.push_back(std::move(line));
  }
  lines = std::move(kept);
}

bool ProcessMM1Request(HttpExchange& exchange, MM1DeliverFunction deliver) {
  // One request, one reading of QUIB.INI and ORVIK.INI (a submission reads a
  // dozen of their keys on its way to the store).
  pradlo::ConfigReadScope settings_of_this_request;
  // One request, one look-up of each user it names.
  quibdll::UserRecordScope users_of_this_request;
  std::string_view body = exchange.request.substr(std::min(exchange.header_length, exchange.request.size()));
  std::span<const uint8_t> pdu(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::vector<uint8_t> field;
  const uint8_t version = PduVersion(pdu);
  if (pdu.empty()) {
    // Nothing to submit: answered as a message cut short is.
    DebugLog(kTag, "MM1 request without a message");
    SendPdu(exchange, MM1ConfirmationPdu(0x81, {}, version, ByVersion(version, 0xE2, 0x83), ""));
    return true;
  }
  if (!Has(pdu, 0x8C, &field) || field.size() < 2) return false;
  Mm1Context c{exchange, pdu, version, PduTransaction(pdu), deliver};
  const uint8_t type = field[1];
  switch (type) {
    case 0x80:
      Submit(c, false);
      return true;
    case 0x89:
      Submit(c, true);
      return true;
    case 0x83:
      DebugLog(kTag, "Got m-notifyresp-ind");
      SendEmptyMMSResponse(exchange);
      return true;
    case 0x85:
      DebugLog(kTag, "Got m-acknowledge-ind");
      SendEmptyMMSResponse(exchange);
      return true;
    case 0x86: {
      DebugLog(kTag, "Got m-delivery-ind");
      MM1RequestPath path = ParseMM1RequestPath(exchange.request);
      if (Settings().RouteEAIFDeliveryReport && path.style == ReplyStyle::Eaif) {
        EaifDeliveryReport(c, path);
      } else {
        Confirm(c, 0x81, 0x88, "");
      }
      return true;
    }
    case 0x87:
      DebugLog(kTag, "Got m-read-rec-ind");
      ReadReport(c);
      return true;
    case 0x8B: case 0x8D: case 0x8F: case 0x91: {
      static const char* const kNames[] = {"Got m_mbox_store_req", "Got m_mbox_view_req",
                                           "Got m_mbox_upload_req", "Got m_mbox_delete_req"};
      DebugLog(kTag, kNames[(type - 0x8B) / 2]);
      Confirm(c, static_cast<uint8_t>(type + 1), ByVersion(version, 0xE0, 0x81),
              "Mbox transactions not supported");
      return true;
    }
    default:
      if (const char* name = IllegalName(type)) DebugLog(kTag, name);
      Confirm(c, 0x81, 0x88, "");
      return true;
  }
}

std::optional<std::string> JudgeMM1Head(std::string_view head, std::string_view body,
                                        const std::string& client, plat::Socket watch, bool http11,
                                        bool* granted) {
  if (granted != nullptr) *granted = false;
  // A request without credentials in its head is read as it always was.
  const MM1RequestPath path = ParseMM1RequestPath(head, false);
  if (path.user.empty()) return std::string();
  // The PDU's first fields tell its type, version and transaction.
  if (body.size() < common::kJudgedBodyBytes) return std::nullopt;
  pradlo::ConfigReadScope settings_of_this_request;
  quibdll::UserRecordScope users_of_this_request;
  std::span<const uint8_t> pdu(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  std::vector<uint8_t> field;
  if (!Has(pdu, 0x8C, &field) || field.size() < 2) return std::string();
  // A Transaction-Id that runs past the bytes shown: the whole request is
  // read, so that its answer can name it.
  if (pdu.size() > 2 && pdu[2] == 0x98 && !Has(pdu, 0x98)) return std::string();
  const uint8_t type = field[1];
  // Only these PDUs log in; the rest are answered whoever sends them.
  const bool eaif_report =
      type == 0x86 && Settings().RouteEAIFDeliveryReport && path.style == ReplyStyle::Eaif;
  if (type != 0x80 && type != 0x89 && type != 0x87 && !eaif_report) return std::string();
  const HeadLogin login = JudgeMM1Login(head, client, watch, path, eaif_report);
  if (login != HeadLogin::Refused && login != HeadLogin::StoreFailed) {
    if (granted != nullptr) *granted = login == HeadLogin::Granted;
    return std::string();
  }
  DebugLog(kTag, "Login refused before the message was read");
  HttpExchange exchange;
  exchange.http11 = http11;
  exchange.keep_alive = false;
  const bool store_failed = login == HeadLogin::StoreFailed;
  if (type == 0x87 || type == 0x86) return store_failed ? StoreFailureAnswer(exchange) : EmptyMMSAnswer(exchange);
  const uint8_t version = PduVersion(pdu);
  return PduAnswer(exchange, MM1ConfirmationPdu(type == 0x80 ? 0x81 : 0x8A, PduTransaction(pdu), version,
                                                RefusedSenderStatus(version, store_failed),
                                                store_failed ? "User store failure; try again later" : ""));
}

}  // namespace relay
