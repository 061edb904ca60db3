// libhespel.so as the gateway binds it: every entry point of hespel_api.h is
// found by name, and nothing of the static layers inside leaks out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(HespelExports, EveryEntryPointIsBoundByName) {
  const char* bin = std::getenv("ZINT_TEST_BIN");
  const std::string path = std::string(bin ? bin : ".") + "/libhespel.so";
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"CIMDConnect", "CIMDBind", "CIMDSubmitMessage", "CIMDSubmitMessageEx", "CIMDEnquireLink",
        "CIMDCheckLinkStatus", "CIMDYield", "CIMDErrorText", "CIMDSetReceiveMessageCallback",
        "CIMDSetReceiveMessageCallbackEx", "CIMDSetDebugMode", "CIMDSetLogCallback"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  EXPECT_EQ(dlsym(library, "_ZN6hespel12EncodePacketERKNS_6PacketE"), nullptr);
  using ErrorText = const char* (*)(unsigned int);
  auto error_text = reinterpret_cast<ErrorText>(dlsym(library, "CIMDErrorText"));
  ASSERT_NE(error_text, nullptr);
  EXPECT_STREQ(error_text(100), "Error 100: Invalid login");
  dlclose(library);
}

}  // namespace
