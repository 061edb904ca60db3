// The gateway's one keep-alive pool.
#include "gateway/net/keep_alive_pool.h"

namespace gw {
namespace {

common::KeepAlivePool& ThePool() {
  // Never destroyed: threads may still release at exit.
  static common::KeepAlivePool* pool = new common::KeepAlivePool("GetAccountingKeepAlive");
  return *pool;
}

}  // namespace

void ReleaseKeepAlive(KeepAliveConnection& connection) { ThePool().Release(connection); }

bool GetAccountingKeepAlive(const std::string& key, KeepAliveConnection& out) {
  return ThePool().Get(key, out);
}

common::KeepAlivePool& AccountingKeepAlivePool() { return ThePool(); }

void DrainKeepAlivePool() { ThePool().Drain(); }

}  // namespace gw
