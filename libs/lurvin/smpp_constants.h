// Numbers of the SMPP 3.3 and 3.4 wire protocol that the codec and the
// engines share: command ids, command status values, optional parameter
// (TLV) tags, the bits of esm_class and registered_delivery, message states
// and the widths of the fixed fields. Pure constants; no files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lurvin {

// Interface versions as carried in bind PDUs and sc_interface_version.
constexpr uint8_t kSmppVersion33 = 0x33;
constexpr uint8_t kSmppVersion34 = 0x34;

// Header: command_length, command_id, command_status, sequence_number.
constexpr size_t kHeaderLength = 16;
// Largest command_length we accept or produce. The longest legitimate PDU is
// a data_sm or submit_sm with a message_payload; 64 KiB leaves room for any
// of them while keeping a hostile length from making us wait for or buffer
// megabytes.
constexpr uint32_t kMaxPduLength = 65536;

// Command ids. A response id is its request id with the top bit set.
constexpr uint32_t kResponseBit = 0x80000000;
constexpr uint32_t kGenericNack = 0x80000000;
constexpr uint32_t kBindReceiver = 0x00000001;
constexpr uint32_t kBindReceiverResp = 0x80000001;
constexpr uint32_t kBindTransmitter = 0x00000002;
constexpr uint32_t kBindTransmitterResp = 0x80000002;
constexpr uint32_t kQuerySm = 0x00000003;
constexpr uint32_t kQuerySmResp = 0x80000003;
constexpr uint32_t kSubmitSm = 0x00000004;
constexpr uint32_t kSubmitSmResp = 0x80000004;
constexpr uint32_t kDeliverSm = 0x00000005;
constexpr uint32_t kDeliverSmResp = 0x80000005;
constexpr uint32_t kUnbind = 0x00000006;
constexpr uint32_t kUnbindResp = 0x80000006;
constexpr uint32_t kReplaceSm = 0x00000007;
constexpr uint32_t kReplaceSmResp = 0x80000007;
constexpr uint32_t kCancelSm = 0x00000008;
constexpr uint32_t kCancelSmResp = 0x80000008;
constexpr uint32_t kBindTransceiver = 0x00000009;
constexpr uint32_t kBindTransceiverResp = 0x80000009;
constexpr uint32_t kOutbind = 0x0000000B;
constexpr uint32_t kEnquireLink = 0x00000015;
constexpr uint32_t kEnquireLinkResp = 0x80000015;
constexpr uint32_t kSubmitMulti = 0x00000021;
constexpr uint32_t kSubmitMultiResp = 0x80000021;
constexpr uint32_t kAlertNotification = 0x00000102;
constexpr uint32_t kDataSm = 0x00000103;
constexpr uint32_t kDataSmResp = 0x80000103;

constexpr bool IsResponseId(uint32_t command_id) { return (command_id & kResponseBit) != 0; }
constexpr uint32_t ResponseIdFor(uint32_t command_id) { return command_id | kResponseBit; }

// Command status values (the protocol's ESME_R* names, in house spelling).
constexpr uint32_t kEsmeROk = 0x00000000;
constexpr uint32_t kEsmeRInvMsgLen = 0x00000001;
constexpr uint32_t kEsmeRInvCmdLen = 0x00000002;
constexpr uint32_t kEsmeRInvCmdId = 0x00000003;
constexpr uint32_t kEsmeRInvBndSts = 0x00000004;
constexpr uint32_t kEsmeRAlyBnd = 0x00000005;
constexpr uint32_t kEsmeRInvPrtFlg = 0x00000006;
constexpr uint32_t kEsmeRInvRegDlvFlg = 0x00000007;
constexpr uint32_t kEsmeRSysErr = 0x00000008;
constexpr uint32_t kEsmeRInvSrcAdr = 0x0000000A;
constexpr uint32_t kEsmeRInvDstAdr = 0x0000000B;
constexpr uint32_t kEsmeRInvMsgId = 0x0000000C;
constexpr uint32_t kEsmeRBindFail = 0x0000000D;
constexpr uint32_t kEsmeRInvPaswd = 0x0000000E;
constexpr uint32_t kEsmeRInvSysId = 0x0000000F;
constexpr uint32_t kEsmeRCancelFail = 0x00000011;
constexpr uint32_t kEsmeRReplaceFail = 0x00000013;
constexpr uint32_t kEsmeRMsgQFul = 0x00000014;
constexpr uint32_t kEsmeRInvSerTyp = 0x00000015;
constexpr uint32_t kEsmeRInvNumDests = 0x00000033;
constexpr uint32_t kEsmeRInvDlName = 0x00000034;
constexpr uint32_t kEsmeRInvDestFlag = 0x00000040;
constexpr uint32_t kEsmeRInvSubRep = 0x00000042;
constexpr uint32_t kEsmeRInvEsmClass = 0x00000043;
constexpr uint32_t kEsmeRCntSubDl = 0x00000044;
constexpr uint32_t kEsmeRSubmitFail = 0x00000045;
constexpr uint32_t kEsmeRInvSrcTon = 0x00000048;
constexpr uint32_t kEsmeRInvSrcNpi = 0x00000049;
constexpr uint32_t kEsmeRInvDstTon = 0x00000050;
constexpr uint32_t kEsmeRInvDstNpi = 0x00000051;
constexpr uint32_t kEsmeRInvSysTyp = 0x00000053;
constexpr uint32_t kEsmeRInvRepFlag = 0x00000054;
constexpr uint32_t kEsmeRInvNumMsgs = 0x00000055;
constexpr uint32_t kEsmeRThrottled = 0x00000058;
constexpr uint32_t kEsmeRInvSched = 0x00000061;
constexpr uint32_t kEsmeRInvExpiry = 0x00000062;
constexpr uint32_t kEsmeRInvDftMsgId = 0x00000063;
constexpr uint32_t kEsmeRXTAppn = 0x00000064;
constexpr uint32_t kEsmeRXPAppn = 0x00000065;
constexpr uint32_t kEsmeRXRAppn = 0x00000066;
constexpr uint32_t kEsmeRQueryFail = 0x00000067;
constexpr uint32_t kEsmeRInvOptParStream = 0x000000C0;
constexpr uint32_t kEsmeROptParNotAllwd = 0x000000C1;
constexpr uint32_t kEsmeRInvParLen = 0x000000C2;
constexpr uint32_t kEsmeRMissingOptParam = 0x000000C3;
constexpr uint32_t kEsmeRInvOptParamVal = 0x000000C4;
constexpr uint32_t kEsmeRDeliveryFailure = 0x000000FE;
constexpr uint32_t kEsmeRUnknownErr = 0x000000FF;

// Optional parameter tags (SMPP 3.4).
constexpr uint16_t kTagDestAddrSubunit = 0x0005;
constexpr uint16_t kTagDestNetworkType = 0x0006;
constexpr uint16_t kTagDestBearerType = 0x0007;
constexpr uint16_t kTagDestTelematicsId = 0x0008;
constexpr uint16_t kTagSourceAddrSubunit = 0x000D;
constexpr uint16_t kTagSourceNetworkType = 0x000E;
constexpr uint16_t kTagSourceBearerType = 0x000F;
constexpr uint16_t kTagSourceTelematicsId = 0x0010;
constexpr uint16_t kTagQosTimeToLive = 0x0017;
constexpr uint16_t kTagPayloadType = 0x0019;
constexpr uint16_t kTagAdditionalStatusInfoText = 0x001D;
constexpr uint16_t kTagReceiptedMessageId = 0x001E;
constexpr uint16_t kTagMsMsgWaitFacilities = 0x0030;
constexpr uint16_t kTagPrivacyIndicator = 0x0201;
constexpr uint16_t kTagSourceSubaddress = 0x0202;
constexpr uint16_t kTagDestSubaddress = 0x0203;
constexpr uint16_t kTagUserMessageReference = 0x0204;
constexpr uint16_t kTagUserResponseCode = 0x0205;
constexpr uint16_t kTagSourcePort = 0x020A;
constexpr uint16_t kTagDestinationPort = 0x020B;
constexpr uint16_t kTagSarMsgRefNum = 0x020C;
constexpr uint16_t kTagLanguageIndicator = 0x020D;
constexpr uint16_t kTagSarTotalSegments = 0x020E;
constexpr uint16_t kTagSarSegmentSeqnum = 0x020F;
constexpr uint16_t kTagScInterfaceVersion = 0x0210;
constexpr uint16_t kTagCallbackNumPresInd = 0x0302;
constexpr uint16_t kTagCallbackNumAtag = 0x0303;
constexpr uint16_t kTagNumberOfMessages = 0x0304;
constexpr uint16_t kTagCallbackNum = 0x0381;
constexpr uint16_t kTagDpfResult = 0x0420;
constexpr uint16_t kTagSetDpf = 0x0421;
constexpr uint16_t kTagMsAvailabilityStatus = 0x0422;
constexpr uint16_t kTagNetworkErrorCode = 0x0423;
constexpr uint16_t kTagMessagePayload = 0x0424;
constexpr uint16_t kTagDeliveryFailureReason = 0x0425;
constexpr uint16_t kTagMoreMessagesToSend = 0x0426;
constexpr uint16_t kTagMessageState = 0x0427;
constexpr uint16_t kTagUssdServiceOp = 0x0501;
constexpr uint16_t kTagDisplayTime = 0x1201;
constexpr uint16_t kTagSmsSignal = 0x1203;
constexpr uint16_t kTagMsValidity = 0x1204;
constexpr uint16_t kTagAlertOnMessageDelivery = 0x130C;
constexpr uint16_t kTagItsReplyType = 0x1380;
constexpr uint16_t kTagItsSessionInfo = 0x1383;

// esm_class bits.
constexpr uint8_t kEsmClassDatagramMode = 0x01;
constexpr uint8_t kEsmClassForwardMode = 0x02;
constexpr uint8_t kEsmClassStoreAndForwardMode = 0x03;
constexpr uint8_t kEsmClassTypeMask = 0x3C;
constexpr uint8_t kEsmClassDeliveryReceipt = 0x04;           // deliver_sm from the SMSC
constexpr uint8_t kEsmClassDeliveryAck = 0x08;
constexpr uint8_t kEsmClassManualAck = 0x10;
constexpr uint8_t kEsmClassIntermediateNotification = 0x20;  // 3.4
constexpr uint8_t kEsmClassUdhi = 0x40;       // short_message begins with a user data header
constexpr uint8_t kEsmClassReplyPath = 0x80;

// registered_delivery bits.
constexpr uint8_t kRegisteredDeliveryMask = 0x03;
constexpr uint8_t kRegisteredDeliveryReceipt = 0x01;          // on success or failure
constexpr uint8_t kRegisteredDeliveryReceiptOnFailure = 0x02;
constexpr uint8_t kRegisteredDeliveryIntermediate = 0x10;

// message_state values (query_sm_resp, message_state TLV).
constexpr uint8_t kMessageStateEnroute = 1;
constexpr uint8_t kMessageStateDelivered = 2;
constexpr uint8_t kMessageStateExpired = 3;
constexpr uint8_t kMessageStateDeleted = 4;
constexpr uint8_t kMessageStateUndeliverable = 5;
constexpr uint8_t kMessageStateAccepted = 6;
constexpr uint8_t kMessageStateUnknown = 7;
constexpr uint8_t kMessageStateRejected = 8;

// Type of number and numbering plan values used by the gateway's links.
constexpr uint8_t kTonUnknown = 0;
constexpr uint8_t kTonInternational = 1;
constexpr uint8_t kTonNational = 2;
constexpr uint8_t kTonAlphanumeric = 5;
constexpr uint8_t kNpiUnknown = 0;
constexpr uint8_t kNpiIsdn = 1;

// Field widths: the largest size of each C-octet string, its NUL included.
constexpr size_t kMaxSystemId = 16;
constexpr size_t kMaxPassword = 9;
constexpr size_t kMaxSystemType = 13;
constexpr size_t kMaxAddressRange = 41;
constexpr size_t kMaxServiceType = 6;
constexpr size_t kMaxSmAddress = 21;      // submit_sm, deliver_sm, query_sm
constexpr size_t kMaxLongAddress = 65;    // data_sm, alert_notification
constexpr size_t kMaxMessageId = 65;
constexpr size_t kSmppTimeLength = 16;    // "YYMMDDhhmmsstnnp"; the field is empty or this
constexpr size_t kMaxShortMessage = 254;  // sm_length

}  // namespace lurvin
