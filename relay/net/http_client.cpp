// The relay's keep-alive pools and HttpReceiveContent. See the header.
#include "relay/net/http_client.h"

#include "relay/core/debug_log.h"

namespace relay {
namespace {

// Never destroyed: threads may still release at exit.
common::KeepAlivePool& Pool(KeepAlivePoolKind kind) {
  // The array is indexed by the enum's value, so its order must follow KeepAlivePoolKind: SMS
  // accounting, MMS accounting, MMS routing. The local static is built once, on the first call
  // from any thread.
  static common::KeepAlivePool* const pools[] = {
      new common::KeepAlivePool("GetSmsAccountingKeepAlive"),
      new common::KeepAlivePool("GetMmsAccountingKeepAlive"),
      new common::KeepAlivePool("GetMmsRoutingKeepAlive"),
  };
  // kind must be one of the three enumerators; any other value indexes outside the array.
  return *pools[static_cast<size_t>(kind)];
}

}  // namespace

common::KeepAlivePool& KeepAlivePoolOf(KeepAlivePoolKind pool) { return Pool(pool); }

bool GetSmsAccountingKeepAlive(const std::string& key, KeepAliveConnection& out) {
  return Pool(KeepAlivePoolKind::kSmsAccounting).Get(key, out);
}

bool GetMmsAccountingKeepAlive(const std::string& key, KeepAliveConnection& out) {
  return Pool(KeepAlivePoolKind::kMmsAccounting).Get(key, out);
}

bool GetMmsRoutingKeepAlive(const std::string& key, KeepAliveConnection& out) {
  return Pool(KeepAlivePoolKind::kMmsRouting).Get(key, out);
}

void ReleaseKeepAlive(KeepAlivePoolKind pool, KeepAliveConnection& connection) {
  Pool(pool).Release(connection);
}

size_t KeepAlivePoolSize(KeepAlivePoolKind pool) { return Pool(pool).Size(); }

// Drain empties each pool. The pools stay in use afterwards, so a later Get simply finds nothing.
void CloseKeepAlivePools() {
  for (KeepAlivePoolKind kind : {KeepAlivePoolKind::kSmsAccounting, KeepAlivePoolKind::kMmsAccounting,
                                 KeepAlivePoolKind::kMmsRouting}) {
    Pool(kind).Drain();
  }
}

bool HttpReceiveContent(plat::Socket socket, std::string& content) {
  // Any nonzero result of the shared wait counts as a whole message. Zero is logged and reported
  // as false.
  if (common::HttpResponseWait(socket, nullptr, content, false, kReceiveContentTimeoutSeconds) != 0) {
    return true;
  }
  DebugLog("HttpReceiveContent", "Incomplete HTTP message");
  return false;
}

}  // namespace relay
