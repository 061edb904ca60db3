// Named events: a process-wide registry of auto-reset events keyed by
// interface and instance without regard to case. An event lives as long as
// the process, so callers may keep the raw pointer.
#include <map>
#include <memory>
#include <mutex>

#include "libs/pradlo/ini_text.h"
#include "libs/pradlo/pradlo.h"

namespace pradlo {
namespace {

std::mutex g_mutex;
std::map<std::string, std::unique_ptr<NamedEvent>> g_events;

std::string EventKey(std::string_view interface_name, std::string_view instance) {
  std::string key = FoldName(interface_name);
  key += '\\';
  key += FoldName(instance);
  return key;
}

}  // namespace

NamedEvent* CreateEventForInterface(std::string_view interface_name,
                                    std::string_view instance) {
  std::lock_guard<std::mutex> guard(g_mutex);
  std::unique_ptr<NamedEvent>& slot = g_events[EventKey(interface_name, instance)];
  if (!slot) slot = std::make_unique<NamedEvent>();
  return slot.get();
}

NamedEvent* OpenEventForInterface(std::string_view interface_name, std::string_view instance) {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_events.find(EventKey(interface_name, instance));
  return it == g_events.end() ? nullptr : it->second.get();
}

bool SetEventForInterface(std::string_view interface_name, std::string_view instance) {
  NamedEvent* event = OpenEventForInterface(interface_name, instance);
  if (event == nullptr) return false;
  event->Set();
  return true;
}

}  // namespace pradlo
