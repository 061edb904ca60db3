// libFuzzer harness of the SMPP server's PDU handling (built with
// -DZINT_FUZZ=ON and clang): each input is what one client sends on one
// connection, handled by the engine's server side and the gateway's
// session, login and submission code; inputs that begin with 0xFF go
// straight to the server receive callback (smpp_server_fuzz_session.h). The server writes its files into a
// temporary data directory, emptied of queue files now and then.
// Run: fuzz_smpp_server -close_fd_mask=2 gateway/submit/smpp/smpp_server_fuzz_corpus
// Inputs worth keeping go into gateway/submit/smpp/smpp_server_fuzz_corpus/, which
// gw_smppserver_test replays.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/submit/smpp/smpp_server_fuzz_session.h"

namespace {

constexpr unsigned kRunsBetweenCleanUps = 500;

std::string g_data_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (std::filesystem::temp_directory_path() / "fuzz-smpp-server-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  g_data_dir = dir + "/";
  gw::SetUpSmppServerHarness(g_data_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned runs = 0;
  gw::RunSmppServerFuzzInput(data, size);
  if (++runs % kRunsBetweenCleanUps == 0) {
    std::error_code ec;
    std::filesystem::remove_all(g_data_dir + "Q", ec);
    std::filesystem::remove_all(g_data_dir + "USERS/fuzz", ec);
  }
  return 0;
}
