// The binder's all-or-nothing rule on the entry-point tables, and the real
// libferlo.so bound beside this test program.
#include "common/runtime/library_binding.h"

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace {

// A library that exports every entry point of table except those in missing.
std::vector<void*> BindWithout(std::span<const common::EntryPoint> table,
                               const std::set<std::string>& missing, bool* bound) {
  // A fixed non-null address standing in for every exported symbol.
  static char somewhere;
  // The slots start non-null, so a failed binding shows up only if BindEntryPoints clears them.
  std::vector<void*> slots(table.size(), &somewhere);
  auto lookup = [&](const char* name) -> void* {
    return missing.count(name) != 0 ? nullptr : &somewhere;
  };
  *bound = common::BindEntryPoints(lookup, table, slots);
  return slots;
}

// Finds the position of name in the table by linear search; an unknown name records a failure and
// yields 0.
size_t Index(std::span<const common::EntryPoint> table, const std::string& name) {
  for (size_t i = 0; i < table.size(); ++i) {
    if (name == table[i].name) return i;
  }
  ADD_FAILURE() << name << " is not in the table";
  return 0;
}

TEST(BindEntryPoints, OptionalMissingBindsRequiredMissingReleasesAll) {
  struct Case {
    const char* library;
    std::span<const common::EntryPoint> table;
    const char* missing;
    bool binds;
  };
  // Optional names must still bind with only their own slot null; required names must release
  // everything.
  const Case cases[] = {
      {"vadrin", common::WapEntryPoints(), "ModemReset", true},
      {"vadrin", common::WapEntryPoints(), "RasGetModemName", false},
      {"odrel", common::SqlEntryPoints(), "sqlShortURLAdd", true},
      {"odrel", common::SqlEntryPoints(), "sqlSMSCMessageIdCloseAll", true},
      {"odrel", common::SqlEntryPoints(), "sqlMMSRemoteIDAdd", false},
      {"ferlo", common::SslEntryPoints(), "sslSignedCertExists", false},
      {"ferlo", common::SslEntryPoints(), "sslTermLib", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library) + " without " + c.missing);
    bool bound = false;
    std::vector<void*> slots = BindWithout(c.table, {c.missing}, &bound);
    EXPECT_EQ(bound, c.binds);
    size_t missing = Index(c.table, c.missing);
    for (size_t i = 0; i < slots.size(); ++i) {
      // A bound library has every entry point it exports; a released one none.
      bool expect_set = c.binds && i != missing;
      EXPECT_EQ(slots[i] != nullptr, expect_set) << c.table[i].name;
    }
  }
  // Every table entry is looked up, in table order.
  std::vector<std::string> asked;
  std::vector<void*> slots(common::SslEntryPoints().size());
  // The lookup always fails, so the binding fails, yet every name must still be asked.
  common::BindEntryPoints([&](const char* name) { asked.push_back(name); return nullptr; },
                      common::SslEntryPoints(), slots);
  // 11 is the length of kSslTable: the lookup continues past the first missing required entry.
  ASSERT_EQ(asked.size(), 11u);
  EXPECT_EQ(asked.front(), "sslInitSession");
  EXPECT_EQ(asked.back(), "sslGenerateCertificate");
}

TEST(LibraryBinding, RealFerloBindsOnceAndServesSsl) {
  plat::test::ScratchDir scratch;
  // Each test gets its own empty scratch directory through this variable.
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);

  // Many first callers at once: one binding, one handle.
  std::vector<void*> handles(8);
  std::vector<std::thread> threads;
  // Eight threads race to be the first caller; call_once must give all of them the same handle.
  for (auto& h : handles) threads.emplace_back([&h] { h = common::LoadSslDll(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(handles[0], nullptr) << "libferlo.so not found beside the test";
  for (void* h : handles) EXPECT_EQ(h, handles[0]);
  EXPECT_EQ(common::LoadSslDll(), handles[0]);

  const common::SslApi* api = common::Ssl();
  ASSERT_NE(api, nullptr);
  EXPECT_NE(api->sslSignedCertExists, nullptr);
  EXPECT_NE(api->sslGenerateCertificate, nullptr);
  // SSL is available even though InitSsl fails just below, because availability does not depend on
  // a server certificate.
  EXPECT_TRUE(common::SslAvailable());

  // Server-side SSL needs a certificate.
  EXPECT_FALSE(common::InitSsl());
  char message[2048];
  // A return of 1 means success; on failure the message buffer is printed.
  ASSERT_EQ(api->sslGenerateCertificate("localhost", message, sizeof message), 1) << message;
  // InitSsl asks for the certificate again, so the new one is found.
  EXPECT_TRUE(common::InitSsl());
}

TEST(LibraryBinding, RealOdrelBindsEveryEntryPointButYield) {
  plat::test::ScratchDir scratch;
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);
  ASSERT_NE(common::LoadSqlDll(), nullptr) << "libodrel.so not found beside the test";
  const common::SqlApi* api = common::Sql();
  ASSERT_NE(api, nullptr);
  for (size_t i = 0; i < common::SqlEntryPoints().size(); ++i) {
    const auto entry = static_cast<common::SqlEntry>(i);
    // The real library does not offer sqlSMSCMessageIdYield; since it is optional, the binding
    // still succeeds with that slot null.
    const bool offered = entry != common::SqlEntry::sqlSMSCMessageIdYield;
    EXPECT_EQ(common::SqlEntryPoint(entry) != nullptr, offered) << common::SqlEntryPoints()[i].name;
  }
  // The typed SqlApi member must hold the same address as the raw slot.
  EXPECT_EQ(reinterpret_cast<void*>(api->sqlShortURLCleanUp),
            common::SqlEntryPoint(common::SqlEntry::sqlShortURLCleanUp));
  // The administration pages' binding reaches the same library.
  EXPECT_EQ(common::LoadAdminSqlDll(), common::LoadSqlDll());
  ASSERT_EQ(api->sqlShortURLAdd("bindtest", "/MZ"), 1);
  char path[8];
  // The eight-byte buffer holds the three-character path and its terminator.
  EXPECT_EQ(api->sqlShortURLGet("bindtest", path, sizeof path), 1);
  common::CallSqlCloseAll();
  // The entry added before the close is still found afterwards.
  EXPECT_EQ(api->sqlShortURLGet("bindtest", path, sizeof path), 1);  // opens again
  common::CallSqlCloseAll();
}

}  // namespace
