// The engine over SSL/TLS: the client side and the server side each wrap
// their socket with ferlo (as the gateway does) and hand the engine the
// session and ferlo's I/O functions. Bind, waiting and windowed submits,
// enquire link and a delivery to the client cross the encrypted link.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "libs/ferlo/ferlo_api.h"
#include "libs/lurvin/lurvin_api.h"
#include "libs/lurvin/smpp_engine_test_support.h"

namespace lurvin {
namespace {

using test::CallbackRecorder;

// Runs a full client and server exchange over TLS on loopback in one process. Ferlo is set up in a
// temporary data directory and generates a certificate. Both ends complete a handshake, and the
// engine is given ferlo's send, recv and pending functions through SMPPSetSslIo. A server thread
// plays the gateway: it logs in, yields until all eleven submits have arrived, delivers one
// message back, and yields until the client unbinds. The main thread binds, sends one blocking
// submit and ten async submits, yields until every async submit is done and the delivery has
// arrived, then sends an enquire_link and an unbind.
TEST(EngineSslTest, ClientAndServerOverTls) {
  // A peer that closes mid-write would otherwise kill the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  char dir_template[] = "/tmp/lurvin_ssl_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  // Ferlo's data directory points to the fresh temporary directory, which is removed at the end.
  // This is set before the library is initialised and the certificate is generated.
  setenv("ZINT_DATA_DIR", dir.c_str(), 1);
  ASSERT_EQ(sslInitLib(), 1);
  char message[2048];
  ASSERT_EQ(sslGenerateCertificate("localhost", message, sizeof message), 1) << message;
  CallbackRecorder& recorder = CallbackRecorder::Get();
  recorder.Install();
  recorder.Reset();

  uint16_t port = 0;
  int listener = test::ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  int client = test::NewTcpSocket();
  ASSERT_EQ(SMPPConnect(client, "SMPP - tls", "127.0.0.1", port), 0u);
  int accepted = test::AcceptOne(listener);
  ASSERT_GE(accepted, 0);
  // The server's accept runs on its own thread while this thread sets up the client session, since
  // each side of the handshake needs the other to make progress.
  auto server_session = std::async(std::launch::async, [&] {
    char text[2048];
    return sslAcceptSession(accepted, text, sizeof text);
  });
  FerloSession* client_ssl = sslInitSession(client, message, sizeof message);
  FerloSession* server_ssl = server_session.get();
  ASSERT_NE(client_ssl, nullptr) << message;
  ASSERT_NE(server_ssl, nullptr);

  // Without ferlo's functions the engine cannot use a session.
  SMPPSetSslIo(nullptr, nullptr, nullptr);
  EXPECT_EQ(SMPPBind(client, client_ssl, "SMPP - tls", 0x34, LURVIN_BIND_TRANSCEIVER, "app", "pw",
                     ""),
            LURVIN_ERR_SSL_IO);
  SMPPSetSslIo(&sslSend, &sslRecv, &sslDataPending);

  // The gateway's session thread: login, then yield until the client goes,
  // delivering one message to it on the way.
  std::promise<unsigned> delivered;
  auto server = std::async(std::launch::async, [&] {
    char account[16], password[9];
    unsigned sequence = 0, kind = 0, version = 0;
    if (SMPPServerWaitForLogin(accepted, server_ssl, 10, account, sizeof account, password,
                               sizeof password, &sequence, &kind, &version) == 0 ||
        SMPPServerAcceptLogin(accepted, server_ssl, sequence, kind, version) != 0) {
      // 0xFFFFFFFF tells the main thread that the login failed. The bind below then fails as well,
      // instead of waiting for ever.
      delivered.set_value(0xFFFFFFFF);
      return;
    }
    // Eleven is the one blocking submit plus the ten async ones.
    while (recorder.ServerReceived().size() < 11) {
      int closed = 0;
      SMPPServerYield(accepted, server_ssl, 0, account, &closed);
      if (closed) break;
    }
    delivered.set_value(SMPPServerSubmitMessage(accepted, server_ssl, account, "5555",
                                                "447700900001", 0, 0, "", "Back", 0, 0, "", 0,
                                                ""));
    // After the delivery, the thread keeps yielding with a wait of 1 until the client's unbind
    // closes the session, so the enquire_link and unbind get answers.
    for (int closed = 0; closed == 0;) SMPPServerYield(accepted, server_ssl, 1, account, &closed);
  });

  ASSERT_EQ(SMPPBind(client, client_ssl, "SMPP - tls", 0x34, LURVIN_BIND_TRANSCEIVER, "app", "pw",
                     ""),
            0u);
  char id[65];
  ASSERT_EQ(SMPPSubmitMessage(client, client_ssl, "SMPP - tls", 0x34, "1", "2", 0, 0, "", "Hi",
                              0, 0, id, sizeof id, "Q", ""),
            0u);
  EXPECT_EQ(std::string(id), "MSG1");
  // Each async submit writes its outcome into its own slot. The slots are zeroed so that done
  // starts at 0.
  SMPPAsyncSubmit pending[10] = {};
  for (auto& p : pending) {
    ASSERT_EQ(SMPPSubmitMessageAsync(client, client_ssl, "SMPP - tls", 0x34, "1", "2", 0, 0, "",
                                     "Hi", 0, 0, nullptr, 0, "Q", "", &p),
              0u);
  }
  ASSERT_TRUE(test::Eventually([&] {
    SMPPYield(client, client_ssl, "SMPP - tls", 0x34, 0, nullptr);
    for (auto& p : pending) {
      // The engine completes slots during SMPPYield, so done is read with acquire ordering before
      // command_status is trusted.
      if (__atomic_load_n(&p.done, __ATOMIC_ACQUIRE) != 1) return false;
    }
    return recorder.Received().size() == 1;
  }));
  for (auto& p : pending) EXPECT_EQ(p.command_status, 0u);
  EXPECT_EQ(recorder.Received()[0].text, "Back");
  EXPECT_EQ(delivered.get_future().get(), 0u);
  EXPECT_EQ(SMPPEnquireLink(client, client_ssl, "SMPP - tls", 0x34), 0u);
  EXPECT_EQ(SMPPUnbind(client, client_ssl, "SMPP - tls", 0x34), 0u);
  // Waits for the server thread, which ends once the unbind has closed its session.
  server.get();

  sslFreeSession(client_ssl);
  sslFreeSession(server_ssl);
  test::CloseSocket(client);
  test::CloseSocket(accepted);
  test::CloseSocket(listener);
  sslTermLib();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lurvin
