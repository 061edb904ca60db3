// Texts from outside (clients, peers, queue files) made safe where the
// programs put them: as one level of a file name, and into a log line.
#pragma once

#include <string>
#include <string_view>

namespace common {

// A text from outside as one level of a file name: CR, LF, NUL, other
// control bytes and DEL are dropped; "?", "*", ":", "/", "\", "|", "<", ">"
// and '"' become "-"; a name of dots only becomes dashes.
std::string SanitiseFileNamePart(std::string_view text);

// Replaces "?", "*", ":", "/", "\", "|", "<", ">", '"', control bytes and DEL
// by "-"; a name of dots only becomes dashes. Never yields "." or "..".
void SanitiseFileName(std::string& name);

// True for a name that SanitiseFileName leaves as it is and that is not
// empty: a plain name inside its directory.
bool IsPlainFileName(std::string_view name);

// The text without its control bytes (CR, LF, NUL, the rest below 32, DEL):
// a value from outside for one line of a record or a mail header.
std::string WithoutControlChars(std::string_view text);

// A name (an account, a phone number) as one directory level: "/" and "\"
// (and ":" with colon_too) become "-", NUL is dropped, and a name of dots
// only has its dots as "-", so the level never leaves its parent.
std::string PathLevel(std::string_view name, bool colon_too);

// A text from outside for a log line: control bytes and DEL become "?", so
// no client or peer can add lines of its own to the log.
std::string PrintableText(std::string_view text);
// The same in place.
void MakePrintable(std::string& text);

// A log or console line with its secrets shown as "****": the value of a
// "Password=" request parameter (any case, up to the next "&", blank, ";",
// "\" or quote), the password of a URL's "user:password@", the password of
// a request line's path ("POST /mm1/name=password?..." at a line's start:
// after the path's first "=" before any "?", up to "/", "=", "?" or a
// blank), and the credentials of an "Authorization: Basic" header.
std::string MaskSecrets(std::string_view text);
// The same in place, for the part of text from position from on (as if that
// part stood alone): the debug log masks a line after its tag without a copy.
void MaskSecretsFrom(std::string& text, size_t from);

// A web submission's request path or URL (or a request line and head) for
// a log line, without its message: the value of every parameter is shown
// as "****" but for those that only address, route or describe a message
// (IsShownSubmissionParameter). A parameter name begins the text or
// follows "/", "\\", "?" or "&" (where the gateway finds one in a request
// line) and runs to its "="; its value runs to the next "&", "?", blank or
// line end. An empty value stays empty.
std::string MaskMessageQuery(std::string_view text);
// True for the parameters of a web submission whose values carry no message
// content and no secret (any case): PhoneNumber, Phone, Sender, User,
// pid, dcs, Validity, ReceiptRequested, Receipt, ReplyRequested,
// ServiceType, SMSCRoute, SourcePort, DestPort, DelayUntil, charset,
// ReceiptMessageId, ReceiptDelivered, ReceiptFailed, ReceiptIntransit,
// InboundMessage, InboundMsg and LocalUser.
bool IsShownSubmissionParameter(std::string_view name);

}  // namespace common
