// libgaddro.so as the gateway binds it: every entry point of gaddro_api.h is
// found by name, and nothing of the static layers inside leaks out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(GaddroExports, EveryEntryPointIsBoundByName) {
  const char* bin = std::getenv("ZINT_TEST_BIN");
  const std::string path = std::string(bin ? bin : ".") + "/libgaddro.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"UCPConnect", "UCPBind", "UCPSubmitMessage", "UCPSubmitMessageEx", "UCPEnquireLink",
        "UCPCheckLinkStatus", "UCPYield", "UCPErrorText", "UCPSetReceiveMessageCallback",
        "UCPSetDebugMode", "UCPSetLogCallback"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(library, "_ZN6gaddro11EncodeFrameERKNS_5FrameE"), nullptr);
  using ErrorText = const char* (*)(unsigned int);
  auto error_text = reinterpret_cast<ErrorText>(dlsym(library, "UCPErrorText"));
  ASSERT_NE(error_text, nullptr);
  EXPECT_STREQ(error_text(7), "EC 07: Authentication failure");
  dlclose(library);
}

}  // namespace
