// Runs from a folder without libferlo.so: an https URL must fail without a
// byte going out, never fall back to plain HTTP.
#include <gtest/gtest.h>

#include "common/http/http_client.h"
#include "common/runtime/library_binding.h"

namespace common {
namespace {

TEST(RetrieveUrlWithoutSsl, HttpsFailsAndNothingIsSent) {
  ASSERT_FALSE(SslAvailable()) << "libferlo.so must not be found beside this test";
  plat::Socket listener = plat::TcpListen(0x0100007F, 0, 5);
  ASSERT_NE(listener, plat::kInvalidSocket);
  const std::string port = std::to_string(plat::LocalPort(listener));

  HttpFetch fetch;
  KeepAliveConnection kept;
  EXPECT_FALSE(RetrieveURL("https://127.0.0.1:" + port + "/", "", fetch, 0, true, &kept, 5));
  EXPECT_FALSE(RetrieveURL("HTTPS://127.0.0.1:" + port + "/", "", fetch, 0, true, nullptr, 5));
  EXPECT_FALSE(kept.IsOpen());

  bool timed_out = false;
  EXPECT_EQ(plat::AcceptTimeout(listener, 0, &timed_out), plat::kInvalidSocket);
  EXPECT_TRUE(timed_out);
  plat::CloseSocket(listener);
}

}  // namespace
}  // namespace common
