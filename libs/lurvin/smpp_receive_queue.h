// Received messages of the client side on their way to the gateway's
// receive callback: handed over at once by a yielding thread, or kept per
// connection name until SMPPReceiveFromAsyncQ (or the next yield) takes
// them. A deliver_sm is answered only after the callback took the message
// over, with a temporary error when it could not; a message whose link is
// lost before that is dropped unanswered, so the SMSC delivers it again.
// No files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libs/lurvin/smpp_message.h"
#include "libs/lurvin/smpp_session.h"

namespace lurvin {

// Most messages kept for one connection; beyond it a deliver_sm is answered
// with the temporary error at once.
constexpr size_t kMaxQueuedReceived = 10000;
// A connection counts as drained by receive-queue threads while
// SMPPReceiveFromAsyncQ was called for it within this time.
constexpr int kDrainerActiveSeconds = 15;

// A message read from session's link with the sequence number and response
// id of its request. With Delivery::kInline and no active drainer the
// callback runs now on this thread; otherwise it is queued.
void OfferReceived(const std::shared_ptr<Session>& session, uint32_t sequence,
                   uint32_t response_id, GatewayMessage message, Delivery delivery);

// Hands the queued messages of the connection to the callback and answers
// them; mark_drainer records a receive-queue thread (SMPPReceiveFromAsyncQ)
// as active. Returns the number handed over.
int DrainReceived(const std::string& connection, bool mark_drainer);

// The same from a yielding thread: only while no receive-queue thread is
// active for the connection.
int DrainUndrained(const std::string& connection);

// Drops the queued messages of a link that is gone (their requests stay
// unanswered).
void DropReceived(const Session* session);

}  // namespace lurvin
