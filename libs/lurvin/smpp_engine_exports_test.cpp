// liblurvin.so as the gateway binds it: every entry point of lurvin_api.h is
// found by name, and nothing of the static layers inside leaks out.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Loads liblurvin.so the way the gateway does and looks up every entry point of the API by name
// with dlsym. It then checks that a mangled C++ symbol does not resolve, and that SMPPErrorText,
// called through a plain function pointer, gives the throttling error's name for status 0x58. The
// library is found in the directory named by ZINT_TEST_BIN, or in the current directory when that
// variable is unset.
TEST(EngineExportsTest, EveryEntryPointIsBoundByName) {
  const char* bin = std::getenv("ZINT_TEST_BIN");
  const std::string path = std::string(bin ? bin : ".") + "/liblurvin.so";
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name :
       {"SMPPSetDebugMode", "SMPPConnect", "SMPPBind", "SMPPSubmitMessage",
        "SMPPSubmitMessageAsync", "SMPPUnbind", "SMPPErrorText", "SMPPEnquireLink",
        "SMPPSetReceiveMessageCallback", "SMPPYield", "SMPPYieldWake", "SMPPCheckLinkStatus",
        "SMPPReceiveFromAsyncQ", "SMPPServerWaitForLogin", "SMPPServerAcceptLogin",
        "SMPPServerRejectLogin", "SMPPServerRejectLoginStatus", "SMPPServerYield", "SMPPServerSetReceiveMessageCallback",
        "SMPPServerSetActivityCallback", "SMPPServerEnquireLink", "SMPPServerSubmitMessage",
        "SMPPSetLogCallback", "SMPPSetSslIo", "SMPPSetNotifyCallback", "SMPPSetAddressRange",
        "SMPPSetCommandTimeout", "SMPPSetLateSubmitCallback"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  // dlsym returns null for any name the library does not export, so a null result here shows that
  // this internal C++ symbol stays hidden.
  EXPECT_EQ(dlsym(library, "_ZN6lurvin9EncodePduERKNS_3PduEhPSt6vectorIhSaIhEE"), nullptr);
  using ErrorText = const char* (*)(unsigned int);
  auto error_text = reinterpret_cast<ErrorText>(dlsym(library, "SMPPErrorText"));
  ASSERT_NE(error_text, nullptr);
  // rfind with position 0 can only match at the start, so this passes whenever the text begins
  // with the name, whatever follows it.
  EXPECT_EQ(std::string(error_text(0x58)).rfind("ESME_RTHROTTLED", 0), 0u);
  dlclose(library);
}

}  // namespace
