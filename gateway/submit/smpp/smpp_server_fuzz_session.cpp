// One SMPP server session driven by arbitrary bytes.
#include "gateway/submit/smpp/smpp_server_fuzz_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "gateway/core/protocol_binding.h"
#include "gateway/core/settings.h"
#include "gateway/submit/smpp/smpp_server.h"
#include "gateway/submit/smpp/smpp_server_accounts.h"
#include "gateway/submit/smpp/smpp_server_submit.h"
#include "libs/lurvin/lurvin_api.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr uint32_t kLoopbackPeer = 0x0100007F;  // 127.0.0.1, network order

LurvinApi LinkedEngine() {
  LurvinApi api{};
  api.SMPPSetDebugMode = ::SMPPSetDebugMode;
  api.SMPPErrorText = ::SMPPErrorText;
  api.SMPPServerYield = ::SMPPServerYield;
  api.SMPPServerWaitForLogin = ::SMPPServerWaitForLogin;
  api.SMPPServerAcceptLogin = ::SMPPServerAcceptLogin;
  api.SMPPServerRejectLogin = ::SMPPServerRejectLogin;
  api.SMPPServerRejectLoginStatus = ::SMPPServerRejectLoginStatus;
  api.SMPPServerSetReceiveMessageCallback = ::SMPPServerSetReceiveMessageCallback;
  api.SMPPServerEnquireLink = ::SMPPServerEnquireLink;
  api.SMPPServerSubmitMessage = ::SMPPServerSubmitMessage;
  api.SMPPServerSetActivityCallback = ::SMPPServerSetActivityCallback;
  return api;
}

// The engine answers a bind within its 100 ms reading slice.
constexpr uint32_t kFirstAnswerWaitMs = 1000;
constexpr size_t kHeaderLength = 16;

bool SendAll(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads what has arrived; false once the server has closed.
bool ReadAnswers(int fd, int timeout_ms, std::vector<uint8_t>* answers) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  uint8_t buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  answers->insert(answers->end(), buffer, buffer + n);
  return true;
}

// The client's side, as a client that waits for the answer to its bind:
// the first PDU (by its command_length, cut to what there is), a short wait
// for the server's answer, then the rest and the end of sending; everything
// the server writes is read until it closes.
void Client(int fd, const uint8_t* data, size_t size, std::vector<uint8_t>* answers) {
  size_t first = size;
  if (size >= kHeaderLength) {
    const uint32_t length = uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
                            uint32_t{data[2]} << 8 | data[3];
    if (length >= kHeaderLength && length < size) first = length;
  }
  bool open = SendAll(fd, data, first);
  if (open && first < size) {
    open = ReadAnswers(fd, kFirstAnswerWaitMs, answers);
    if (open) SendAll(fd, data + first, size - first);
  }
  shutdown(fd, SHUT_WR);
  while (ReadAnswers(fd, -1, answers)) {
  }
}

constexpr uint8_t kCallbackMode = 0xFF;

// The next NUL-terminated text of the input (the rest when there is no NUL).
std::string NextText(const uint8_t* data, size_t size, size_t& pos) {
  std::string text;
  while (pos < size && data[pos] != 0) text += static_cast<char>(data[pos++]);
  if (pos < size) ++pos;
  return text;
}

// Callback mode: after the mode byte, one byte of flags (bit 7: binary,
// bit 6: 16-bit references, bit 5: AltLongText, the rest the message flag
// bits), pid and dcs, then NUL-separated sender, recipient, header, data,
// extra parameters and receipt message id.
void RunCallback(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint8_t bits = data[1];
  GlobalSettings settings = Settings();
  settings.ConcatRef16Bit = (bits & 0x40) != 0;
  settings.AltLongText = (bits & 0x20) != 0;
  SetGlobalSettings(settings);
  size_t pos = 4;
  const std::string sender = NextText(data, size, pos);
  const std::string recipient = NextText(data, size, pos);
  const std::string udh = NextText(data, size, pos);
  const std::string text = NextText(data, size, pos);
  const std::string extra = NextText(data, size, pos);
  const std::string receipt_id = NextText(data, size, pos);
  char message_id[LURVIN_MAX_MESSAGE_ID + 1] = "";
  SMPPServerReceiveMessageCallback("127.0.0.1", kFuzzAccount, sender.c_str(), recipient.c_str(),
                                   data[2], data[3], udh.c_str(), text.c_str(), bits & 0x1F,
                                   (bits & 0x80) != 0, receipt_id.c_str(), message_id,
                                   sizeof message_id, extra.c_str());
}

}  // namespace

void RunSmppServerFuzzInput(const uint8_t* data, size_t size) {
  if (size > 0 && data[0] == kCallbackMode) {
    RunCallback(data, size);
  } else {
    RunSmppServerSession(data, size);
  }
}

void SetUpSmppServerHarness(const std::string& data_dir) {
  setenv("ZINT_DATA_DIR", data_dir.c_str(), 1);
  pradlo::SMSIniSetFilename(data_dir + "ORVIK.INI");
  pradlo::QuibIniSetFilename(data_dir + "QUIB.INI");
  plat::WriteWholeFileAtomic(data_dir + "ORVIK.INI", "[SMPPOptions]\r\n1403=Yes\r\n");
  plat::WriteWholeFileAtomic(data_dir + "QUIB.INI", "");
  GlobalSettings settings;
  settings.SeparateUserQueues = false;
  SetGlobalSettings(settings);

  pradlo::SmsAccountRecord record;
  using R = pradlo::SmsAccountRecord;
  record.SetText(R::kUserName, R::kPassword, kFuzzAccount);
  record.SetText(R::kPassword, R::kFullName, kFuzzAccount);
  record.bytes[R::kSmppLogin] = 1;
  if (pradlo::SmsUserFile* users = pradlo::SMSOpenUserFile(true)) {
    pradlo::SMSAddUser(users, record);
    pradlo::SMSCloseUserFile(users);
  }

  static const LurvinApi api = LinkedEngine();
  SetLurvinApiForTest(&api);
  api.SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback);
  api.SMPPServerSetActivityCallback(SMPPServerActivityCallback);
  SetRefusalPauseForTest(0);
}

std::vector<uint8_t> RunSmppServerSession(const uint8_t* data, size_t size) {
  std::vector<uint8_t> answers;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return answers;
  std::thread client(Client, fds[1], data, size, &answers);
  InternalProcessSMPPConnection(fds[0], nullptr, kLoopbackPeer);  // closes fds[0]
  client.join();
  close(fds[1]);
  return answers;
}

}  // namespace gw
