// What the send cycle needs of inbound processing: FindInboundSMSRoute and
// DeliverReceivedSMS for outbound messages meant for a local account, and
// WriteRejectedReceipt for a message that failed for good after asking for
// a receipt. Inbound processing (gateway/inbound) declares and implements
// them.
#pragma once

#include "gateway/inbound/inbound.h"
