// The core services' directory settings, read through pradlo once.
#include "gateway/core/services_config.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

// g_mutex serialises the writers of g_all, while g_config points at the current snapshot and is
// read without the lock.
std::mutex g_mutex;
std::atomic<const ServicesConfig*> g_config{nullptr};
// Replaced snapshots stay alive: callers may still hold references.
std::vector<std::unique_ptr<ServicesConfig>> g_all;

// Empty stays empty so it keeps meaning "use the default"; any other path ends with exactly one
// '/'.
std::string Directory(std::string value) {
  return value.empty() ? value : WithTrailingSlash(std::move(value));
}

std::string Orvik(const char* key) { return pradlo::SMSIniGetProfileString("ORVIK", key); }

ServicesConfig Load() {
  ServicesConfig c;
  c.q_dir = Directory(Orvik("QDir"));
  c.mms_dir = Directory(Orvik("MMSDir"));
  c.bulk_q_dir = Directory(Orvik("BulkQDir"));
  c.sms_in_dir = Directory(Orvik("SmsInDir"));
  c.users_dir = Directory(Orvik("UsersDir"));
  c.users_q_dir = Directory(Orvik("UsersQDir"));
  c.quib_data_dir = Directory(pradlo::QuibIniGetProfileString("QUIB", "DataDir"));
  std::string bulk_in = Orvik("EnableBulkSmsIn");
  // An empty EnableBulkSmsIn turns SMS-IN batches on but leaves per-account queue batches off; any
  // set value drives both flags the same way.
  c.bulk_sms_in = bulk_in.empty() || pradlo::IniValueIsTrue(bulk_in);
  c.bulk_user_queue = pradlo::IniValueIsTrue(bulk_in);
  return c;
}

void Store(const ServicesConfig& config) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_all.push_back(std::make_unique<ServicesConfig>(config));
  g_config.store(g_all.back().get(), std::memory_order_release);
}

}  // namespace

// The fast path is one acquire load. On a miss the INI files are read outside the lock, then the
// pointer is checked again under it, so when two threads race the first stored snapshot wins and
// the other load is discarded.
const ServicesConfig& GetServicesConfig() {
  const ServicesConfig* config = g_config.load(std::memory_order_acquire);
  if (config != nullptr) return *config;
  ServicesConfig loaded = Load();
  std::lock_guard<std::mutex> lock(g_mutex);
  config = g_config.load(std::memory_order_acquire);
  if (config == nullptr) {
    g_all.push_back(std::make_unique<ServicesConfig>(std::move(loaded)));
    config = g_all.back().get();
    g_config.store(config, std::memory_order_release);
  }
  return *config;
}

// Each reload appends a new snapshot and repoints g_config, while older ones stay in g_all so
// references already returned remain valid.
void ReloadServicesConfig() { Store(Load()); }

void SetServicesConfig(const ServicesConfig& config) { Store(config); }

long ServicesNumber(const std::string& text) { return std::atol(text.c_str()); }

std::string WithTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace gw
