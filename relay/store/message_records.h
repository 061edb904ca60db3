// The relay's message store: the stored message <DataDir>/YYYYMMDD/HH/<8 hex>.MMS,
// its status record (the sidecar .INI beside it) and the record of a message
// delivered as a web link (<MmsSmsDataDir>/<name>.INI).
//
// The status record is INI text: [Message], then the recipient sections
// ([Recipient Status], [Recipient MMS Version], [NotifyID], [NotifyPDU],
// [NotifySubmitUser]) at its end, one "recipient=value" line a recipient;
// the delivery engine writes both at once (MessageRecordText) and appends
// lines of later passes. Retrieval
// turns a recipient's "Pending" into "Delivered" exactly once.
//
// Every value written loses its control characters (a subject or sender from
// the network cannot add lines), and the sender is kept without "/TYPE=".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/pradlo/ini_text.h"

namespace relay {

// ---- Store ids -------------------------------------------------------------

// True for "YYYYMMDD/HH/XXXXXXXX": 8 digits, 2 digits, 8 hexadecimal digits
// (either case). Only such ids become paths below the data directory.
bool IsStoreId(std::string_view id);

// The store id of a message path or id: a leading "/" or "\" dropped, "\"
// read as "/", an ".mms", ".wml", ".htm" or ".ini" extension (any case)
// dropped, and a "@host" suffix dropped. Empty when what is left is not a
// store id.
std::string StoreIdOf(std::string_view path_or_id);

// The store id of a new message numbered number at now (seconds since
// 1970), by local time: "%04d%02d%02d/%02d/%08X"; the day and hour
// directories below the data directory are created. Ids are random, so two
// messages of one hour may draw the same number: while a message or status
// record of the id is already in the store, number is drawn again
// (NextRandomId) and the caller's copy changes with it.
std::string NewStoreId(uint32_t& number, int64_t now);

// The store id a report on message_id is delivered under: the reported
// message's own when message_id names one of this store, else a new one
// (NewStoreId; another relay's id is no path here).
std::string ReportStoreId(std::string_view message_id, uint32_t& number, int64_t now);

// <DataDir>/<id>.MMS and <DataDir>/<id>.INI of a store id (not checked).
std::string StoredMessagePath(std::string_view store_id);
std::string StatusRecordPath(std::string_view store_id);

// The sidecar of a message file path: its extension replaced by ".INI".
std::string SidecarPathOf(std::string_view message_path);

// ---- Writing records ---------------------------------------------------------

// The sender as records keep it: without its "/TYPE=" suffix (any case) and
// without control characters.
std::string RecordAddress(std::string_view address);

// Writes the [Message] section of the sidecar of message_path in one write:
// Sender, Subject, DeliveryNotification ("Yes"/"No"), and OriginalMessageID,
// SenderApplicID, RecipApplicID when not empty.
bool WriteMessageRecord(const std::string& message_path, std::string_view sender,
                        std::string_view subject, std::string_view original_message_id,
                        std::string_view sender_applic_id, std::string_view recip_applic_id,
                        bool delivery_report);

// The same record as text for a new sidecar, with the recipient sections
// after it: each entry of status (section, recipient, value) whose key is
// not there yet, in order, as IniAddMissing adds them. An entry a locked
// edit would refuse (a line break, a key with "=") is left out. The engine
// places this text as the sidecar in the same commit as the message.
std::string MessageRecordText(std::string_view sender, std::string_view subject,
                              std::string_view original_message_id,
                              std::string_view sender_applic_id, std::string_view recip_applic_id,
                              bool delivery_report, const std::vector<pradlo::IniEntry>& status);

// Writes the record of a message delivered as a web link: [Message] with
// Sender, Recipient, Status "Pending", Subject, DeliveryNotification and
// OriginalMessageID when set.
bool WriteMmsSmsMessageRecord(const std::string& record_path, std::string_view sender,
                              std::string_view recipient, std::string_view subject,
                              std::string_view original_message_id, bool delivery_report);

// The name of a web view (a message delivered as a link to an SMS text
// recipient) from the recipient's address: its last six characters (all of
// it when shorter), every character but 0-9, A-Z, a-z and "+" as "-", so
// no address leaves the view's directory. Empty for an empty address.
std::string MmsSmsViewName(std::string_view address);
// The view id "%02u/%02u/<name>": the code's first two digits and its last
// two (code 0..9999) name the two directory levels below the MMS-to-SMS
// data directory.
std::string MmsSmsViewId(uint32_t view_code, std::string_view address);

// ---- Reading records -------------------------------------------------------

// The MMS version octet stored for recipient: "1.0".."1.3" (any case) give
// 0x90..0x93, a missing entry 0x90, any other text default_version.
uint8_t GetRecipientMMSVersion(const std::string& message_path, std::string_view recipient,
                               uint8_t default_version);

// The OriginalMessageID (at most 249 characters) of a message id "<store id>@<host>"
// whose host equals host_name (without regard to case); empty otherwise.
std::string GetOriginalMessageID(std::string_view message_id, std::string_view host_name);

// ---- The retrieval transition --------------------------------------------

enum class DeliveryMark {
  Marked,            // this call turned "Pending" (or any other value) into "Delivered"
  AlreadyDelivered,  // an earlier call did
  NoRecord,          // no sidecar, no entry for the recipient, or the write failed
};

// One compare-and-set under the writer lock of the sidecar, so two fetches
// at once see Marked only once.
DeliveryMark MarkRecipientDelivered(const std::string& message_path, std::string_view recipient);
// The same for the Status key of a web-link record.
DeliveryMark MarkMmsSmsRecordDelivered(const std::string& record_path);

}  // namespace relay
