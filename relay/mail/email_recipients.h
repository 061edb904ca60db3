// The delivery engine's e-mail pass: one OutboundMailQueueFile in QUIBOUT/
// for all e-mail recipients of a message ("X-QUIBSMTP-RCPT-TO:" per
// recipient, From, To and Cc with the phone recipients given the relay's
// domain, the MMS header fields as X-Mms-* lines, Message-ID from the store
// id, Date, Subject as encoded words where needed, the extra header of the
// settings) and the body as MIME (mms_mime.h). main sets EmailRecipientsPass
// as the engine's e-mail pass.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "relay/delivery/deliver.h"

namespace relay {

// What the header block reads besides the request.
struct EmailHeaderSettings {
  std::string domain_name;       // DomainName
  std::string host_name;         // HostName ("" when unset)
  bool remove_plus = false;      // RemovePlusFromEMail
  bool read_receipts = true;     // EnableReadReceipt
  bool keep_smil = false;        // EMailKeepSmil
  std::string extra_header;      // SMTPExtraHeader, "\r\n" escapes as written
  std::string date_rfc822;       // the Date value
  // ConvertEMailWAVAMR: AMR audio to WAV (empty: off); see MmsMimeOptions.
  std::function<bool(std::string_view amr, std::string* wav)> amr_to_wav;
};

// The sender's mail address of the From line. alias_of finds the sender
// account as an MMS user (false when it is none) and gives its alias.
std::string MailSenderAddress(const DeliveryRequest& request, const EmailHeaderSettings& settings,
                              const std::function<bool(std::string_view, std::string*)>& alias_of);

// A subject as a mail header value: plain ASCII UTF-8 as it is; otherwise
// encoded words (Q form: blank, "?", "_", "=", control and 8-bit bytes
// encoded) of at most 75 characters, folded. charset "" means UTF-8, whose
// words end only between characters; any other charset is named as given.
std::string MailSubjectWords(std::string_view text, std::string_view charset);

// The PDU's subject as text, with charset naming its charset, or empty for
// UTF-8: a text in another charset keeps its bytes when a byte is a
// character (iso-8859-1 and the like) or it fits one encoded word, and is
// converted to UTF-8 otherwise; a text that claims UTF-8 but is not is read
// as Windows-1252. "" without a subject.
std::string MailSubjectText(std::span<const uint8_t> pdu, std::string* charset);

// The whole file text (pure).
std::string EmailRecipientsMailText(
    const DeliveryRequest& request, const EmailHeaderSettings& settings,
    const std::function<bool(std::string_view, std::string*)>& alias_of);

// The pass: the file "%08X.RFC" of the message number in QUIBOUT/ when
// free, else a new unique name (never one replaced), placed through batch;
// "MMSIN" transaction lines per recipient. False when nothing was placed.
bool EmailRecipientsPass(const DeliveryRequest& request, common::QueueFileBatch& batch);

}  // namespace relay
