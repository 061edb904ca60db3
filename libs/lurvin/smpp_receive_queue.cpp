// Received messages of the client side: per-connection queues and the
// hand-over to the gateway's receive callback.
#include "libs/lurvin/smpp_receive_queue.h"

#include <deque>
#include <map>
#include <mutex>

#include "libs/lurvin/smpp_callbacks.h"
#include "libs/lurvin/smpp_engine_log.h"

namespace lurvin {
namespace {

// A received message waiting for the callback, with the sequence number and response id needed to
// answer it later. The weak_ptr keeps the queue from holding the session alive, so a drain can
// tell when the link went away. link is compared by address only and never dereferenced.
struct QueuedMessage {
  std::weak_ptr<Session> session;
  const Session* link = nullptr;  // identity only, for DropReceived
  uint32_t sequence = 0;
  uint32_t response_id = 0;
  GatewayMessage message;
};

// drainer_seen and last_drainer record the latest DrainReceived call made with mark_drainer set.
struct ConnectionQueue {
  std::deque<QueuedMessage> items;
  bool drainer_seen = false;
  Clock::time_point last_drainer{};
};

// g_mutex guards g_queues and every queue in it. It is held only for queue bookkeeping, never
// while the callback runs or a response is sent.
std::mutex g_mutex;
std::map<std::string, ConnectionQueue> g_queues;  // by connection name

// A connection is active only within kDrainerActiveSeconds of a marking call: last mark at t=0
// means active at t=14.9 and inactive from t=15. Until the first mark, drainer_seen keeps the
// default last_drainer from counting.
bool DrainerActive(const ConnectionQueue& q) {
  return q.drainer_seen &&
         Clock::now() - q.last_drainer < std::chrono::seconds(kDrainerActiveSeconds);
}

// The callback's verdict as the status of the response.
uint32_t HandOver(const std::string& connection, const GatewayMessage& m) {
  // With no callback set, or any result other than 1, the response carries the retry status so the
  // SMSC sends the message again.
  SMPPReceiveMessageCallback callback = ReceiveCallback();
  if (callback == nullptr) return LURVIN_RECEIVE_RETRY_STATUS;
  const int taken = callback(connection.c_str(), m.sender.c_str(), m.recipient.c_str(), m.pid,
                             m.dcs, m.udh_hex.c_str(), m.data.c_str(), m.flags, m.binary ? 1 : 0,
                             m.message_id.c_str(), m.extra.c_str());
  if (taken == 1) return kEsmeROk;
  EngineNotice("SMPPReceive", "Message from %s for %s not taken over; the SMSC is asked to retry",
               m.sender.c_str(), m.recipient.c_str());
  return LURVIN_RECEIVE_RETRY_STATUS;
}

// Only a success response gets a (blank) message-id body; an error response is a header alone.
void Respond(Session& session, uint32_t response_id, uint32_t status, uint32_t sequence) {
  Pdu resp;
  resp.header = PduHeader{0, response_id, status, sequence};
  if (status == kEsmeROk) resp.body = MessageIdRespBody{};
  session.Send(resp);
}

}  // namespace

void OfferReceived(const std::shared_ptr<Session>& session, uint32_t sequence,
                   uint32_t response_id, GatewayMessage message, Delivery delivery) {
  const std::string& connection = session->connection();
  bool full = false;
  bool call_now = false;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ConnectionQueue& q = g_queues[connection];
    // call_now is decided under the lock and before the size check. A full queue wins below, so
    // the message is refused rather than handed over.
    call_now = delivery == Delivery::kInline && !DrainerActive(q);
    if (q.items.size() >= kMaxQueuedReceived) {
      full = true;
    } else {
      // Even a message handed over at once goes through the queue, behind
      // those that wait there, so the gateway sees them in order.
      q.items.push_back(QueuedMessage{session, session.get(), sequence, response_id,
                                      std::move(message)});
    }
  }
  if (full) {
    EngineNotice("SMPPReceive", "Receive queue of %s is full; the SMSC is asked to retry",
                 connection.c_str());
    Respond(*session, response_id, LURVIN_RECEIVE_RETRY_STATUS, sequence);
    return;
  }
  // An inline delivery drains the whole queue on this thread, earlier messages first. Otherwise
  // the gateway is told with LURVIN_NOTIFY_RECEIVED that messages wait.
  if (call_now) {
    DrainReceived(connection, false);
  } else {
    NotifyGateway(connection, LURVIN_NOTIFY_RECEIVED);
  }
}

// Items are popped one at a time under the lock, which is released before the callback and the
// response. New offers can therefore join the queue during a drain and are taken in the same loop.
// The count leaves out dropped items.
int DrainReceived(const std::string& connection, bool mark_drainer) {
  if (mark_drainer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ConnectionQueue& q = g_queues[connection];
    q.drainer_seen = true;
    q.last_drainer = Clock::now();
  }
  int count = 0;
  for (;;) {
    QueuedMessage item;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      auto it = g_queues.find(connection);
      if (it == g_queues.end() || it->second.items.empty()) break;
      item = std::move(it->second.items.front());
      it->second.items.pop_front();
    }
    // A dropped message gets no response, so the SMSC delivers it again.
    std::shared_ptr<Session> session = item.session.lock();
    if (!session || session->lost()) {
      EngineDebug("SMPPReceive", "Dropped a message of %s: its link is gone", connection.c_str());
      continue;
    }
    const uint32_t status = HandOver(connection, item.message);
    Respond(*session, item.response_id, status, item.sequence);
    ++count;
  }
  return count;
}

// The check and the drain take the lock separately, so the state may change between them.
int DrainUndrained(const std::string& connection) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_queues.find(connection);
    if (it == g_queues.end() || it->second.items.empty() || DrainerActive(it->second)) return 0;
  }
  return DrainReceived(connection, false);
}

// Matching on the session's address removes only the entries of this link. Entries of another
// session under the same connection name stay queued.
void DropReceived(const Session* session) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_queues.find(session->connection());
  if (it == g_queues.end()) return;
  std::erase_if(it->second.items, [session](const QueuedMessage& m) { return m.link == session; });
}

}  // namespace lurvin
