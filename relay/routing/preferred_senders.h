// PreferredSenderTable: "<sender>,<route>" for every outbound route directory
// below VASPOUT/ whose VASP.INI has a [VASP] SenderAddress, the sender cut at
// its first "/TYPE=". Built once by main before any thread starts, read
// only afterwards.
#pragma once

#include <string>
#include <vector>

namespace relay {

// Builds the table from vasp_config_dir + "VASPOUT/" (directories whose name
// begins with "." are skipped), in name order without regard to case, and
// logs "preferred sender = <entry>" under "main" for each entry.
void BuildPreferredSenderTable(const std::string& vasp_config_dir);
const std::vector<std::string>& PreferredSenderTable();
void FreePreferredSenderTable();

}  // namespace relay
