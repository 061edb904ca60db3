/*
 * Builds the preferred-sender list from the route directories below VASPOUT/ and keeps it in one
 * file-scope vector that PreferredSenderTable returns by reference; building clears it first, so a
 * second build replaces rather than appends.
 */
#include "relay/routing/preferred_senders.h"

#include <algorithm>

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "relay/core/debug_log.h"

namespace relay {
namespace {

std::vector<std::string> g_table;

// Only ASCII a-z are raised, so the sort puts "acme" and "Acme" side by side.
std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

void BuildPreferredSenderTable(const std::string& vasp_config_dir) {
  g_table.clear();
  std::string root = vasp_config_dir + "VASPOUT/";
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(root, "*", entries);
  // The routes in the order an operator sees them listed: by name, any case.
  std::sort(entries.begin(), entries.end(), [](const plat::DirEntry& a, const plat::DirEntry& b) {
    return UpperCase(a.name) < UpperCase(b.name);
  });
  for (const plat::DirEntry& entry : entries) {
    // Skips plain files, empty names and names starting with ".", which also covers "." and "..".
    if (!entry.is_dir || entry.name.empty() || entry.name[0] == '.') continue;
    std::string sender =
        pradlo::IniGetString(root + entry.name + "/VASP.INI", "VASP", "SenderAddress");
    if (sender.empty()) continue;
    size_t type = sender.find("/TYPE=");
    // "+4400/TYPE=PLMN" is stored as "+4400,<route>", so senders compare without their suffix.
    if (type != std::string::npos) sender.resize(type);
    g_table.push_back(sender + "," + entry.name);
    DebugLogF("main", "preferred sender = %s", g_table.back().c_str());
  }
}

const std::vector<std::string>& PreferredSenderTable() { return g_table; }

void FreePreferredSenderTable() { g_table.clear(); }

}  // namespace relay
