// Connection status around the send cycle: the error status file of a
// failing connection, the operator events when a connection fails to start
// and recovers, the .ERR copy of a message that failed for good, the send
// interval of a connection, and the keys under which a modem submission's
// message reference is remembered for its delivery receipt.
//
// Files: <private data>/<connection, ":", "/", "\" as "-">.ERR holds the
// last failure text of a connection while it fails (written and deleted by
// its connection threads; read by the other connections' backup checks and
// the status pages). <queue file>.ERR beside a failed queue file is its copy
// (written by the thread that failed it; retention removes old ones).
// Modem message ids go to pradlo's message-id store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace gw {

// The connection's error status file.
std::string ConnectionErrorFilePath(std::string_view connection);

// With a text: the status file holds exactly that text (no line end). With
// an empty text: the file is deleted when it exists. Opens share reading and
// writing, so readers never block the writer.
void WriteErrorStatusFile(std::string_view connection, std::string_view text);

// True when the connection is not in error: its status file is missing or
// empty (at most 250 bytes are read).
bool ReadRouteErrorState(std::string_view connection);

// Operator events for a connection that failed to start three times in a
// row and for its recovery: an alert mail and, unless DisableEventLog, an
// event log entry (error, resp. information).
void ReportSMSCInterfaceError(std::string_view connection);
void ReportSMSCInterfaceRecovered(std::string_view connection);

// The path of the error copy of a queue file: its extension replaced by
// ".ERR" (".ERR" appended when its name has none).
std::string ErrorCopyPath(std::string_view queue_path);

// Copies the claimed queue file, as it stands, to its error copy (replacing
// an older copy and cutting it to the length written), unless [ORVIK]
// ErrorQRetainDays begins with "0" and reads as 0. The queue file's
// position is not moved. Nothing happens when the copy cannot be opened or
// read; a copy that fails half-way is removed. True when a copy was made.
bool SaveErrorCopy(plat::File& queue_file, std::string_view queue_path);

// The interval in milliseconds between two submissions from the
// connection's SMSCSendLimit, "n" (messages a second) or "n/s" (messages in
// s seconds): s * 1000 / n, s taken as 1 when 0; 0 (no limit) when the text
// does not begin with a digit or n is 0.
uint32_t GetSMSCSendLimit(std::string_view connection);
uint32_t ParseSMSCSendLimit(std::string_view text);

// The message-id store keys of a modem submission: "%02X-" with the message
// reference, or the text message id and "-"; then the last 8 characters of
// the recipient (all of it when shorter).
std::string ModemMessageIdKey(uint32_t reference, std::string_view recipient);
std::string ModemMessageIdKey(std::string_view message_id, std::string_view recipient);

// Keeps what places the receipts of a message an SMSC accepted under key
// (its message id) in pradlo's message-id store, so that they are matched
// after a restart too: the queue file name (without extension), the user,
// the sender and the recipient. True when stored.
bool AddSmscMessageId(std::string_view connection, std::string_view key,
                      std::string_view queue_file_name, std::string_view user,
                      std::string_view sender, std::string_view recipient);

// ThreadSaveMessageIds: hands the SMSC message ids the SQL store could not
// take when their message was sent (kept by pradlo in MSGID/UNSAVED.IDS) to
// the store once it answers again, looking every second while any wait, so
// that their receipts find their accounts on every gateway of the store.
// Its waits on a store that hangs are this thread's alone, never a sending
// thread's. Runs until the stop flag.
void ThreadSaveMessageIds();

// Reads "+CMGS: <reference>" from a modem's answer; when the reference is 1
// to 255, stores its key with the queue file name (without extension), the
// user, the sender and the recipient. True when stored.
bool AddModemMessageId(std::string_view connection, std::string_view modem_response,
                       std::string_view queue_file_name, std::string_view user,
                       std::string_view sender, std::string_view recipient);

// Looks a receipt up: by the text message id when one is given, then by the
// reference when it is not 0. True on the first hit, with the stored user,
// sender and recipient, and (when asked) the queue file name it was stored
// with, the id a receipt names.
bool GetModemMessageId(std::string_view connection, std::string_view message_id,
                       uint32_t reference, std::string& user, std::string& sender,
                       std::string& stored_recipient, std::string_view recipient,
                       std::string* queue_name = nullptr);

// text with ":", "/" and "\" turned into "-".
std::string MakeSafeFileName(std::string_view text);

}  // namespace gw
