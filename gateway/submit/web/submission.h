// The submission branch of the web interface: a request with recipients
// (or a receipt id) has its parameters read and checked, is given to the
// branch of its message kind, and a text or binary message is segmented,
// checked against the account's quota, pre-authorisation and credit, and
// written to the queue. Replies with an error page itself; after success
// the connection sends the message-submitted page.
#pragma once

#include <string>
#include <string_view>

#include "gateway/submit/web/segmentation.h"

namespace gw {

struct WebContext;
class RequestParameters;
struct SubmissionFiles;

// The message kinds of the submission dispatch, in the order they are
// tested; Text is the plain text or binary message.
enum class MessageKind {
  RingTone,
  PictureMessage,
  EmsText,
  VoiceMail,
  WapPushAdvanced,
  WapPush,
  Mms,
  MmsNotification,
  WapBookmark,
  OtaDocument,
  OtaBrowserSettings,
  OtaSyncMl,
  OtaWirelessVillage,
  OtaOmaProvisioning,
  Text,
};

// The kind the request's parameters select.
MessageKind SelectMessageKind(const RequestParameters& request);

// True when the request goes to the submission branch: "Phone",
// "PhoneNumber" or "ReceiptMessageId" is not empty.
bool IsSubmissionRequest(const RequestParameters& request);

// Serves the submission in context, whose request the parameters read.
// Sends an error page itself (and sets
// context.handled); on success fills context.submit_info and
// context.continue_url and leaves the reply to the caller.
void ProcessSubmission(WebContext& context, const RequestParameters& request);

// Logs message and answers the Invalid Parameter page with it.
void RefuseParameter(WebContext& context, const std::string& message);

// The end every kind that writes ordinary queue files shares: the account's
// quota, pre-authorisation and credit for recipients x segments (web
// accounts, not simulated received messages; a refusal answers the
// Message Quota Exceeded page), then the files. Nothing written answers the
// queue-failure page, part of the recipients the partly-queued page; true
// when every recipient was queued, with context.submit_info filled and the
// final page left to the caller.
bool CheckAndWriteSubmission(WebContext& context, SubmissionFiles files);

// CheckAndWriteSubmission of message (at least one segment), the
// accounting side told of its first segment; accounting_udh, when given,
// is the header the pre-authorisation is told instead.
bool SubmitSegments(WebContext& context, SubmissionFiles files, SegmentedMessage message,
                    const char* accounting_udh = nullptr);

}  // namespace gw
