// orviks_settings_keys: prints "<table>\t<key>" for every key of the
// gateway's settings table (ORVIK, QUIB, SHARED) and every key the readers
// of an SMPP, an HTTP and a modem connection section look up (SMPP, HTTP,
// MODEM; a key they read from [ORVIK] as ORVIK), sorted,
// for the test that holds the operator's guide to the code. The readers
// read ORVIK.INI of the data directory (ZINT_DATA_DIR) and write nothing.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/strings/strings.h"
#include "gateway/core/settings.h"
#include "gateway/links/http/http_smsc_request.h"
#include "gateway/links/modem/modem_settings.h"
#include "gateway/links/smpp/smpp_link.h"
#include "libs/pradlo/ini_text.h"

namespace {

constexpr char kSmppSection[] = "SMPP - 127.0.0.1:2775";

struct Recorder {
  std::set<std::pair<std::string, std::string>> rows;
  const char* table = "";  // the table of the reader running now
};

void Record(std::string_view section, std::string_view key, void* context) {
  auto* recorder = static_cast<Recorder*>(context);
  const bool global = common::EqualsNoCase(section, "ORVIK");
  recorder->rows.emplace(global ? "ORVIK" : recorder->table, std::string(key));
}

}  // namespace

int main() {
  Recorder recorder;
  for (const gw::SettingKey& row : gw::GlobalSettingKeys()) {
    recorder.rows.emplace(row.table, row.key);
  }
  pradlo::SetIniKeyObserver(Record, &recorder);
  recorder.table = "SMPP";
  gw::SmppLinkSettings smpp;
  gw::LoadSmppSettings(kSmppSection, smpp);
  recorder.table = "HTTP";
  gw::HttpSettingsFromItems({});
  recorder.table = "MODEM";
  gw::modem::ModemSettings modem;
  gw::modem::LoadModemSettings("COM1:", modem);
  pradlo::SetIniKeyObserver(nullptr, nullptr);

  for (const auto& [table, key] : recorder.rows) std::printf("%s\t%s\n", table.c_str(), key.c_str());
  return 0;
}
