// Runs from a folder holding a test build of libodrel.so that lacks one
// entry point: without sqlShortURLAdd (optional) it binds; without
// sqlMMSRemoteIDAdd (required) it is released and treated as absent.
// CallSqlCloseAll is harmless either way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/runtime/library_binding.h"
#include "platform/dynamic_library.h"
#include "platform/test_support.h"

namespace {

TEST(OdrelVariant, BindsAsTheTableSays) {
  plat::test::ScratchDir scratch;
  setenv("ZINT_DATA_DIR", scratch.path().c_str(), 1);
  void* present = plat::LoadProductLibrary("odrel");
  ASSERT_NE(present, nullptr) << "the test build of libodrel.so is not beside the test";
  EXPECT_NE(plat::FindSymbol(present, "sqlSMSCMessageIdAdd"), nullptr);
  EXPECT_EQ(plat::FindSymbol(present, "sqlSMSCMessageIdYield"), nullptr);
  plat::FreeProductLibrary(present);

#ifdef ODREL_VARIANT_BINDS
  const common::SqlApi* api = common::Sql();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->sqlShortURLAdd, nullptr);
  EXPECT_NE(api->sqlShortURLGet, nullptr);
  EXPECT_EQ(api->sqlSMSCMessageIdAdd("SMPP", "k1", "a", "b", "c", "d"), 1);
  common::CallSqlCloseAll();
  char t[4][8];
  EXPECT_EQ(api->sqlSMSCMessageIdGet2("smpp", "k1", t[0], 8, t[1], 8, t[2], 8, t[3], 8, nullptr), 1);
#else
  EXPECT_EQ(common::LoadSqlDll(), nullptr);
  EXPECT_EQ(common::Sql(), nullptr);
  for (size_t i = 0; i < common::SqlEntryPoints().size(); ++i) {
    EXPECT_EQ(common::SqlEntryPoint(static_cast<common::SqlEntry>(i)), nullptr);
  }
  EXPECT_EQ(common::LoadAdminSqlDll(), nullptr);
#endif
  common::CallSqlCloseAll();
}

}  // namespace
