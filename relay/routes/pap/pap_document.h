// The PAP push-message form of a route: the PAP 2.0 control document that
// lists the batch's recipients, the header lines of the m-send-req MIME
// part that follows it, and the reader of the answer's response-result.
// Pure: texts in, texts out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace relay {

// The control document: push-id and each recipient (cut at "/TYPE=") go
// into attributes, escaped ('"' too). strip removes every CR and LF.
std::string BuildPapDocument(std::string_view push_id, const std::vector<std::string>& recipients, bool strip);

// What the m-send-req part's header lines are made of.
struct PapPartInput {
  std::string message_id;  // the queued MessageID
  std::string sender;      // after the sender rule; empty: no From
  // "To:" and "Cc:" lines: when header_lines is true, to and cc are the
  // message header's own lists; else to is the batch.
  std::vector<std::string> to, cc;
  std::string subject;         // UTF-8, written raw
  std::string transaction_id;  // X-Mms-transaction-ID
  bool delivery_report = false;
};

// "Message-ID: <id>", From, To, Cc, Subject, Mime-Version, the X-Mms lines;
// each ending in CRLF. Every value is cut at its first control character,
// so none can start a header line of its own; addresses are cut at "/TYPE=".
std::string BuildPapPartHeaders(const PapPartInput& in);

// The peer's id: the message-id attribute of the first response-result
// element (any case) that has one, control bytes blanked, at most 249
// characters; empty when there is none. Reads within answer only; a tag
// whose quotes or ">" never close gives nothing.
std::string ReadPapMessageId(std::string_view answer);

}  // namespace relay
