// What the route workers read from a queued binary MMS (MmsPdu) without
// decoding it: its message type and the To, Cc and Bcc addresses of its
// header. The queue holds MMS received from outside (the gateway queues
// handsets' messages as they came), so every walk stops at the end given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relay {

inline constexpr uint8_t kMmsSendReq = 0x80;
inline constexpr uint8_t kMmsRetrieveConf = 0x84;
inline constexpr uint8_t kMmsDeliveryInd = 0x86;
inline constexpr uint8_t kMmsReadRecInd = 0x87;
inline constexpr uint8_t kMmsReadOrigInd = 0x88;

// The value octet of X-Mms-Message-Type (field 0x8C); 0x80 when the field is
// absent or not a one-octet value.
uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length);
// True when that type is m-delivery-ind (0x86).
bool IsMMSDeliveryReport(const uint8_t* pdu, size_t length);
// True for the report types 0x86, 0x87 and 0x88.
bool IsMMSReportType(uint8_t type);

// Appends "TO:", "CC:" or "BCC:" and the address (any "/TYPE=" suffix cut,
// the line at most 499 characters) for each To (0x97), Cc (0x82) and Bcc
// (0x81) field of the header in [start, end), in header order, stopping
// after Content-Type (0x84). A value that is a text string (first octet 32
// to 127) is taken as is; an encoded string (a value length, a charset, the
// text) gives its text. Other values (and other fields) are stepped over.
void GetRecipientsFromMMSHeader(const uint8_t* start, const uint8_t* end,
                                std::vector<std::string>& list);

}  // namespace relay
