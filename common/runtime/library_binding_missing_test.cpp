// Runs from a folder whose libferlo.so lacks one required entry point: the
// library is there, yet the gateway must treat SSL as absent. The folder
// holds no other product library.
#include "common/runtime/library_binding.h"

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"

namespace {

TEST(LibraryBindingMissing, FerloWithoutARequiredEntryPointIsAbsent) {
  void* present = plat::LoadProductLibrary("ferlo");
  ASSERT_NE(present, nullptr) << "the incomplete libferlo.so is not beside the test";
  EXPECT_NE(plat::FindSymbol(present, "sslInitSession"), nullptr);
  EXPECT_EQ(plat::FindSymbol(present, "sslSignedCertExists"), nullptr);
  plat::FreeProductLibrary(present);

  EXPECT_EQ(common::LoadSslDll(), nullptr);
  EXPECT_EQ(common::Ssl(), nullptr);
  EXPECT_FALSE(common::SslAvailable());
  EXPECT_FALSE(common::InitSsl());
  EXPECT_EQ(common::LoadSslDll(), nullptr);  // the outcome is kept
}

TEST(LibraryBindingMissing, AbsentLibrariesStayAbsent) {
  EXPECT_EQ(common::LoadWapDll(), nullptr);
  EXPECT_EQ(common::WapEntryPoint(common::WapEntry::ModemReset), nullptr);
  EXPECT_EQ(common::LoadSqlDll(), nullptr);
  EXPECT_EQ(common::Sql(), nullptr);
  EXPECT_EQ(common::LoadAdminSqlDll(), nullptr);
  EXPECT_EQ(common::SqlEntryPoint(common::SqlEntry::sqlShortURLAdd), nullptr);
  common::CallSqlCloseAll();  // nothing bound: nothing to call
}

}  // namespace
