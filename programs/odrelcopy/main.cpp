// odrelcopy: carries the SQL store of a data directory from its SQLite file
// ODREL.DB over to the PostgreSQL store that [ORVIK] SQLConnectionString of
// its ORVIK.INI names: MMS users and aliases, the message ids receipts and
// reports are routed by, and short links (libs/odrel/store_copy.h says what
// a row that the server has already becomes). Reads ODREL.DB (with its -wal
// companion) and never changes its rows; run with both programs stopped, so
// that nothing is added to the file after the copy.
//
// Exit codes: 0 copied; 1 refused or stopped (the reason on standard error);
// 2 a wrong command line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/strings/log.h"
#include "libs/odrel/store.h"
#include "libs/odrel/store_copy.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace {

constexpr char kTag[] = "odrelcopy";

// On standard error, in order with the store's own lines.
int Refuse(const std::string& why) {
  common::LogF(kTag, "%s", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr,
                 "usage: %s\n"
                 "Copies ODREL.DB of the data directory ($ZINT_DATA_DIR) into the PostgreSQL\n"
                 "store that [ORVIK] SQLConnectionString of its ORVIK.INI names.\n",
                 argv[0]);
    return 2;
  }
  const std::string data = pradlo::GetPrivateDataDirectory();
  const std::string connection = pradlo::SqlConnectionString();
  if (connection.empty()) {
    return Refuse("[ORVIK] SQLConnectionString of " + data +
                  "ORVIK.INI is empty: the store is ODREL.DB itself. Set it to the PostgreSQL "
                  "store first; nothing was copied");
  }
  const std::string file = data + "ODREL.DB";
  if (!plat::FileExists(file)) return Refuse("There is no " + file + "; nothing was copied");

  const std::unique_ptr<odrel::Backend> from = odrel::OpenSqlite(file);
  const std::string source = "SQLite " + file;
  const std::string& target = odrel::TheBackendName();
  std::vector<odrel::TableCopyCount> counts;
  const odrel::CopyResult result = odrel::CopyStore(*from, odrel::TheBackend(), counts, kTag);
  for (const odrel::TableCopyCount& count : counts) {
    std::printf("%s: %llu copied, %llu kept as the store had them\n", count.table.c_str(),
                static_cast<unsigned long long>(count.copied), static_cast<unsigned long long>(count.kept));
  }
  std::fflush(stdout);
  switch (result) {
    case odrel::CopyResult::kDone:
      std::printf("Copied %s into %s\n", source.c_str(), target.c_str());
      return 0;
    case odrel::CopyResult::kSourceFailed:
      return Refuse("The copy stopped: " + source + " could not be read" +
                    (counts.empty() ? "; nothing was copied" : "; what was copied stays"));
    case odrel::CopyResult::kTargetUnreachable:
      return Refuse("The SQL store " + target + " cannot be reached; nothing was copied");
    case odrel::CopyResult::kTargetFailed:
      break;
  }
  return Refuse("The copy stopped: the SQL store " + target +
                " failed; what was copied stays, and running odrelcopy again goes on");
}
