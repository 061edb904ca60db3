// quib_settings_keys: prints "<section>\t<key>" for every key of the relay's
// settings table, for the test that holds the operator's guide to the code.
#include <cstdio>

#include "relay/core/settings.h"

int main() {
  for (const relay::RelaySettingKey& row : relay::RelaySettingKeys()) {
    std::printf("%s\t%s\n", row.section, row.key);
  }
  return 0;
}
