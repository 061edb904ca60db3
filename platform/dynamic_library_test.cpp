// Product libraries load from the program's own directory.
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(DynamicLibraryTest, LoadsFromProgramDirectoryAndBinds) {
  void* library = LoadProductLibrary("zint_platform_testlib");
  ASSERT_NE(library, nullptr);
  // The void* from FindSymbol is cast to the entry point's signature, and it is called only after
  // the null check, since a missing symbol comes back as null.
  auto answer = reinterpret_cast<int (*)()>(FindSymbol(library, "ZintPlatformTestAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(FindSymbol(library, "NoSuchEntryPoint"), nullptr);
  FreeProductLibrary(library);

  EXPECT_EQ(LoadProductLibrary("zint_absent_library"), nullptr);
  // A name containing '/' is refused before any dlopen, even when the path would reach the real
  // test library.
  EXPECT_EQ(LoadProductLibrary("../bin/zint_platform_testlib"), nullptr);
  // An empty name is refused at once instead of trying "lib.so".
  EXPECT_EQ(LoadProductLibrary(""), nullptr);
}

}  // namespace
}  // namespace plat
