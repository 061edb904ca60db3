// The submission branch of the web interface.
#include "gateway/submit/web/submission.h"

#include <initializer_list>
#include <string>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"
#include "gateway/core/connection_tables.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/message_logs.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/submit/push/mms_notification.h"
#include "gateway/submit/push/oma_provisioning_form.h"
#include "gateway/submit/push/ota_browser_form.h"
#include "gateway/submit/push/ota_document.h"
#include "gateway/submit/push/ota_syncml_form.h"
#include "gateway/submit/push/wap_bookmark.h"
#include "gateway/submit/push/wap_push.h"
#include "gateway/submit/web/ems_text.h"
#include "gateway/submit/web/mms_submission.h"
#include "gateway/submit/web/picture_message.h"
#include "gateway/submit/web/ring_tone.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/voice_mail.h"
#include "gateway/submit/web/web_auth.h"
#include "gateway/submit/web/web_request.h"

namespace gw {
namespace {

// Tag that every debug line written by this branch carries.
constexpr char kTag[] = "ThreadProcessConnection";
// Bound applied when reading each extra HTTP argument's value into the queue fields. A longer
// value is read only up to this many bytes and is not refused.
constexpr size_t kMaxExtraArgValue = 8192;
constexpr size_t kMaxLocalUserName = 100;

// Stops at the first name whose value is non-empty. A parameter that is present but empty does not
// count here. An empty list of names gives false.
bool AnyNonEmpty(const RequestParameters& request, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (request.HasValue(name)) return true;
  }
  return false;
}

// Unlike AnyNonEmpty, this counts a parameter whose value is empty, as long as Get finds it. So a
// bare "OTA=" still selects its kind in SelectMessageKind.
bool AnyPresent(const RequestParameters& request, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string value;
    if (request.Get(name, value)) return true;
  }
  return false;
}

// The settings are read on each call, so every submission is segmented with the long-message
// settings current when it is processed.
SegmentSettings CurrentSegmentSettings() {
  const GlobalSettings& settings = Settings();
  SegmentSettings out;
  out.send_long_as_is = settings.SendLongMessagesAsIs;
  out.concat_ref_16bit = settings.ConcatRef16Bit;
  out.alt_long_text = settings.AltLongText;
  out.long_text_dcs = settings.LongTextDCS;
  return out;
}

// The submitting user and address come from the connection context, not from request parameters. A
// client therefore cannot name another account or address here.
QueueFileFields FieldsOf(const WebSubmission& submission, const WebContext& context,
                         const RequestParameters& request) {
  QueueFileFields fields;
  fields.inbound = submission.inbound;
  fields.submit_user = context.user;
  fields.submitted_by = context.peer;
  fields.sender = submission.sender;
  fields.reply_requested = submission.reply_requested;
  fields.receipt_requested = submission.receipt_requested;
  fields.receipt_delivered = submission.receipt_delivered;
  fields.receipt_failed = submission.receipt_failed;
  fields.receipt_intransit = submission.receipt_intransit;
  fields.receipt_message_id = submission.receipt_message_id;
  fields.local_user = submission.local_user;
  fields.validity = submission.validity;
  fields.service_type = submission.service_type;
  fields.billing_info = submission.billing_info;
  fields.smpp_options = submission.smpp_options;
  // Only names listed by GetExtraHttpArgs are copied, and only when their value is non-empty. For
  // example, with the list {"Foo"}, a request with Foo=bar adds ("Foo", "bar"), while Foo= or no
  // Foo adds nothing.
  for (const std::string& name : GetExtraHttpArgs()) {
    std::string value;
    request.Get(name, value, kMaxExtraArgValue);
    if (!value.empty()) fields.extra_args.emplace_back(name, value);
  }
  return fields;
}

// Describes the whole, unsegmented content. SubmitSegments later overwrites the content fields
// with those of the first segment.
AccountingMessage AccountingOf(const WebSubmission& submission, const WebContext& context) {
  AccountingMessage message;
  message.account = context.user;
  message.submitted_by = context.peer;
  message.sender = submission.sender;
  message.binary = submission.content.binary;
  message.pid = submission.content.pid;
  message.dcs = submission.content.dcs;
  message.udh = submission.content.udh;
  message.data = submission.content.text;
  message.receipt_requested = submission.receipt_requested;
  message.route = submission.smsc_route;
  return message;
}

// Why a request may not write a received message as it asks, or "".
// Received messages reach an account's application as though the network
// had sent them, and run 2-way commands whose replies nobody is charged for:
// only the relay's built-in account and the administrator write them for
// any account; an account names only itself with LocalUser.
std::string ReceivedMessageRefusal(const WebContext& context,
                                   const RequestParameters& request) {
  // Both values are read up to kMaxLocalUserName characters.
  std::string local_user;
  request.Get("LocalUser", local_user, kMaxLocalUserName);
  std::string inbound;
  request.Get("InboundMessage", inbound, kMaxLocalUserName);
  // InboundMsg is read only when InboundMessage is not true, so either spelling set to a true
  // value asks for a received message, as in ReadSubmissionParameters.
  if (!common::IsTrueValue(inbound)) request.Get("InboundMsg", inbound, kMaxLocalUserName);
  // A request that asks for neither is never refused here.
  if (local_user.empty() && !common::IsTrueValue(inbound)) return {};
  // Checked only once a received message is asked for, so ordinary submissions skip the check.
  if (MayActForAnyAccount(context)) return {};
  // An anonymous request (empty user) naming any LocalUser is refused, and so is one naming a
  // different account. The comparison ignores case, so account "Shop" may write for LocalUser
  // "shop".
  if (!local_user.empty() && (context.user.empty() ||
                              !common::EqualsNoCase(local_user, context.user))) {
    return "LocalUser may name only the account that submits.";
  }
  // Reaching here with no LocalUser means InboundMessage alone was set. That writes for "~SMSIN",
  // not for the account itself, so only the accounts passed at MayActForAnyAccount may do it.
  if (local_user.empty()) return "InboundMessage is not allowed for this account.";
  return {};
}

// True when a text message has nothing to send: no text, no data, no
// header, and neither a protocol id nor a coding that would make an empty
// message mean something (a type-0 or message-waiting one).
bool HasNoContent(const MessageContent& content) {
  return content.text.empty() && content.udh.empty() && content.pid == 0 && content.dcs == 0;
}

// The SMSIN line of a receipt a provider reported over the web port, as a
// connection writes one for a receipt it received: from the handset, to
// the message's sender, with the gateway's id and the id the provider
// named. Written once the receipt is stored, whoever takes it afterwards
// (an account's queue or a 2-way command).
void LogSimulatedReceipt(const WebSubmission& receipt) {
  SmsDetails details;
  details.content = receipt.content.text;
  // LoadSimulatedReceipt always sets exactly one recipient ("unknown" when none was stored). The
  // empty case only guards other callers.
  const std::string handset = receipt.recipients.empty() ? std::string() : receipt.recipients.front();
  LogSmsIn(handset, kReceiptStore, receipt.sender, details, receipt.receipt_message_id,
           receipt.receipt_given_id);
}

}  // namespace

// Sends the reply itself, so every caller returns right after calling this.
void RefuseParameter(WebContext& context, const std::string& message) {
  DebugLog(kTag, message.c_str());
  Reply(context, InvalidParameterPage(context.browser, message));
}

bool CheckAndWriteSubmission(WebContext& context, SubmissionFiles files) {
  // Anonymous requests and received messages (fields.inbound, which simulated receipts also set)
  // skip the account checks. The check counts recipients × segments; for example, 3 recipients and
  // 2 segments are checked as 6 messages.
  if (!context.user.empty() && !files.fields.inbound) {
    files.decision =
        CheckSubmissionAccount(files.accounting, files.recipients, files.message.segments.size());
    if (!files.decision.allowed) {
      DebugLog(kTag, files.decision.reason.c_str());
      Reply(context, AccountRefusalPage(context.browser, files.decision));
      return false;
    }
  }

  // The writer can still refuse for the account even after the check above passed; see the comment
  // below.
  WrittenFiles written = WriteSubmissionFiles(files);
  if (!written.refusal.empty()) {
    // Another request of the account took what was left since the check.
    DebugLog(kTag, written.refusal.c_str());
    AccountDecision refused;
    refused.allowed = false;
    refused.reason = written.refusal;
    Reply(context, AccountRefusalPage(context.browser, refused));
    return false;
  }
  // Zero files with no refusal means nothing at all was queued, for any recipient.
  if (written.files == 0) {
    DebugLog(kTag, "No queue file could be written");
    Reply(context, QueueFailurePage(context.browser));
    return false;
  }
  // Some recipients queued and some not is a failure to report, never a
  // plain success: the page lists what was queued so that the client can
  // send the rest again.
  if (written.unqueued > 0) {
    // The counts are cast to unsigned so that they match %u.
    DebugLogF(kTag, "%u of %u recipients could not be queued",
              static_cast<unsigned>(written.unqueued),
              static_cast<unsigned>(files.recipients.size()));
    Reply(context, PartlyQueuedPage(context.browser, written.unqueued, files.recipients.size(),
                                    written.submit_info));
    return false;
  }
  // submit_info reaches the context only when every recipient was queued. On a partial failure it
  // goes to the partly-queued page instead.
  context.submit_info = std::move(written.submit_info);
  return true;
}

// Precondition: message has at least one segment, since front() is read unconditionally.
// Pre-authorisation and credit checks therefore see the first segment's content. accounting_udh
// replaces only the header, not pid, dcs or data.
bool SubmitSegments(WebContext& context, SubmissionFiles files, SegmentedMessage message,
                    const char* accounting_udh) {
  const MessageSegment& first = message.segments.front();
  files.accounting.binary = first.binary;
  files.accounting.pid = first.pid;
  files.accounting.dcs = first.dcs;
  files.accounting.udh = accounting_udh != nullptr ? accounting_udh : first.udh;
  files.accounting.data = first.data;
  files.message = std::move(message);
  return CheckAndWriteSubmission(context, std::move(files));
}

// ReceiptMessageId alone is enough, so a provider's receipt report with no Phone still reaches
// this branch.
bool IsSubmissionRequest(const RequestParameters& request) {
  return AnyNonEmpty(request, {"Phone", "PhoneNumber", "ReceiptMessageId"});
}

// The first matching group wins, in the enum's order. For example, a request with both
// RingToneDataText and EMSText is a ring tone, and one with WAPURL and Text is a WAP push. Text is
// returned only when no group matches.
MessageKind SelectMessageKind(const RequestParameters& request) {
  if (AnyNonEmpty(request, {"RingToneDataText", "RingToneDataFile", "RingToneDataURL"}))
    return MessageKind::RingTone;
  if (AnyNonEmpty(request,
                  {"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"}))
    return MessageKind::PictureMessage;
  if (AnyNonEmpty(request, {"EMSText"})) return MessageKind::EmsText;
  if (AnyNonEmpty(request, {"VoiceMail"})) return MessageKind::VoiceMail;
  if (AnyNonEmpty(request, {"WAPPUSHADV_CONTENT_TYPE"})) return MessageKind::WapPushAdvanced;
  if (AnyNonEmpty(request, {"WAPURL"})) return MessageKind::WapPush;
  if (AnyPresent(request, {"MMSText", "MMSImageFile", "MMSFile[]", "MMSFile"}))
    return MessageKind::Mms;
  if (AnyNonEmpty(request, {"MMSURL", "MMSNotificationHeaders"}))
    return MessageKind::MmsNotification;
  if (AnyNonEmpty(request, {"WAPBookmark"})) return MessageKind::WapBookmark;
  if (AnyPresent(request, {"OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings", "OTABookmark"}))
    return MessageKind::OtaDocument;
  if (AnyPresent(request, {"OTA_BEARER", "OTA_NAME", "OTA_URL", "OTA_MMSURL"}))
    return MessageKind::OtaBrowserSettings;
  if (AnyPresent(request, {"OTASYNCML_NAME", "OTASYNCML_HOSTADDR"})) return MessageKind::OtaSyncMl;
  if (AnyPresent(request, {"OTAIMPS_NAME", "OTAIMPS_HOSTADDR"}))
    return MessageKind::OtaWirelessVillage;
  if (AnyPresent(request,
                 {"OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME", "OTAOMA_PXLOGICAL_NAME"}))
    return MessageKind::OtaOmaProvisioning;
  return MessageKind::Text;
}

void ProcessSubmission(WebContext& context, const RequestParameters& request) {
  WebSubmission submission;
  std::string error;
  if (!ReadSubmissionParameters(request, context.user, context.forced_senders, context.ini,
                                submission, error)) {
    RefuseParameter(context, error);
    return;
  }
  // Stored before any later check, so the context already carries it when a refusal page is built.
  context.continue_url = submission.continue_url;
  // Checked once, before dispatch, so every kind's branch relies on it having passed.
  if (const std::string refusal = ReceivedMessageRefusal(context, request); !refusal.empty()) {
    RefuseParameter(context, refusal);
    return;
  }

  // Built once from the parsed submission and then handed to the branch of the selected kind.
  SubmissionFiles files;
  files.fields = FieldsOf(submission, context, request);
  files.recipients = submission.recipients;
  files.requested_route = submission.smsc_route;
  files.delay = submission.delay;
  files.account = context.user;
  files.peer = context.peer;
  files.counter = context.counter;
  files.accounting = AccountingOf(submission, context);

  // The other message kinds are served by their own branches; a gateway
  // without one refuses the request rather than send it as text.
  const MessageKind kind = SelectMessageKind(request);
  // With the present enum, every kind other than Text is in one of these two lists. The refusal
  // below is reached only by a kind missing from both.
  const bool push_kind = kind == MessageKind::Mms || kind == MessageKind::WapPush ||
                         kind == MessageKind::WapPushAdvanced || kind == MessageKind::WapBookmark ||
                         kind == MessageKind::OtaDocument ||
                         kind == MessageKind::OtaBrowserSettings ||
                         kind == MessageKind::OtaSyncMl ||
                         kind == MessageKind::OtaWirelessVillage ||
                         kind == MessageKind::OtaOmaProvisioning ||
                         kind == MessageKind::MmsNotification;
  const bool sms_kind = kind == MessageKind::VoiceMail || kind == MessageKind::EmsText ||
                        kind == MessageKind::RingTone || kind == MessageKind::PictureMessage;
  if (kind != MessageKind::Text && !push_kind && !sms_kind) {
    RefuseParameter(context, "Message type not supported.");
    return;
  }
  // ReadSubmissionParameters lets an empty recipient list through when OTA_SUBMIT_VIEWXML is set.
  // Here the empty list is refused for every kind.
  if (submission.recipients.empty()) {
    RefuseParameter(context, "Invalid format for telephone number.");
    return;
  }
  if (kind == MessageKind::Mms) {
    ProcessMmsSubmission(context, request, submission, files);
    return;
  }
  if (kind == MessageKind::RingTone) {
    ProcessRingTone(context, request, submission, std::move(files));
    return;
  }
  if (kind == MessageKind::PictureMessage) {
    ProcessPictureMessage(context, request, submission, std::move(files));
    return;
  }
  if (kind == MessageKind::VoiceMail) {
    ProcessVoiceMail(context, request, submission, std::move(files));
    return;
  }
  if (kind == MessageKind::EmsText) {
    std::string markup;
    // The EMS markup is read in the request's code page and cut at a UTF-8 boundary to
    // kMaxMessageText. Unlike Text, it is not refused when too long.
    ReadRequestText(request, "EMSText", submission.code_page, markup);
    common::CutAtUtf8Boundary(markup, kMaxMessageText);
    ProcessEmsText(context, submission, std::move(files), markup);
    return;
  }
  if (kind == MessageKind::WapPushAdvanced) {
    ProcessAdvancedWapPush(context, request, std::move(files));
    return;
  }
  if (kind == MessageKind::MmsNotification) {
    ProcessMmsNotification(context, request, std::move(files));
    return;
  }
  if (kind == MessageKind::WapBookmark) {
    ProcessWapBookmark(context, request, submission, std::move(files));
    return;
  }
  if (kind == MessageKind::WapPush) {
    ProcessWapPush(context, request, submission, std::move(files));
    return;
  }
  // Only the OTA form kinds are handled here. Every other kind returned above, so the default case
  // is reached only by Text.
  switch (kind) {
    case MessageKind::OtaDocument:
      ProcessOtaDocument(context, request, std::move(files));
      return;
    case MessageKind::OtaBrowserSettings:
      ProcessBrowserSettingsForm(context, request, std::move(files));
      return;
    case MessageKind::OtaSyncMl:
      ProcessSyncMlForm(context, request, std::move(files));
      return;
    case MessageKind::OtaWirelessVillage:
      ProcessWirelessVillageForm(context, request, std::move(files));
      return;
    case MessageKind::OtaOmaProvisioning:
      ProcessOmaProvisioningForm(context, request, std::move(files));
      return;
    default:
      break;
  }

  // A simulated receipt is exempt from the empty-content check; its text comes from
  // LoadSimulatedReceipt.
  if (!submission.simulated_receipt && HasNoContent(submission.content)) {
    RefuseParameter(context, "Invalid format for Text/Data parameter (no text or data given).");
    return;
  }
  SegmentedMessage message;
  // A status other than Ok becomes the refusal text, and nothing is written.
  SegmentStatus status =
      SegmentMessage(submission.content, NextTimeId(), CurrentSegmentSettings(), message);
  if (status != SegmentStatus::Ok) {
    RefuseParameter(context, SegmentStatusText(status));
    return;
  }
  if (message.ucs2) {
    DebugLogF(kTag, "SMS message must be submitted with Unicode %s",
              submission.content.text.c_str());
  }

  files.message = std::move(message);
  // The SMSIN line is written only when every recipient was queued. A refused or partly queued
  // receipt is not logged as received.
  if (CheckAndWriteSubmission(context, std::move(files)) && submission.simulated_receipt) {
    LogSimulatedReceipt(submission);
  }
}

}  // namespace gw
