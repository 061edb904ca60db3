// The modem handle and the AT command exchange; see modem_device.h.
#include "gateway/links/modem/modem_device.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "common/strings/strings.h"
#include "gateway/links/modem/modem_receive.h"
#include "gateway/links/modem/modem_recovery.h"
#include "platform/thread.h"

namespace gw::modem {

namespace {

uint32_t NowMs() { return plat::TickCount(); }

// Remaining milliseconds of a wait that began at start and lasts limit.
uint32_t Remaining(uint32_t start, uint32_t limit) {
  // Unsigned subtraction keeps the elapsed time right when the tick counter wraps.
  const uint32_t spent = NowMs() - start;
  // For example, start 1000 and limit 500: at 1300 there are 200 ms left, at 1600 none.
  return spent >= limit ? 0 : limit - spent;
}

// An "ERROR" ends the reply only once a CR or LF follows it. In prompt mode any '>' ends it.
// Otherwise "OK" plus CR or LF must come after the await text: with await "+CMGS:", the reply
// "OK\r\n+CMGS: 5\r\nOK\r\n" ends only on the second OK.
bool EndsRead(const std::string& reply, const ReadOptions& options) {
  const size_t error = reply.find("ERROR");
  if (error != std::string::npos && reply.find_first_of("\r\n", error) != std::string::npos) return true;
  if (options.prompt) return reply.find('>') != std::string::npos;
  size_t from = 0;
  if (!options.await.empty()) {
    from = reply.find(options.await);
    if (from == std::string::npos) return false;
    from += options.await.size();
  }
  return reply.find("OK\n", from) != std::string::npos || reply.find("OK\r", from) != std::string::npos;
}

// Only bytes from `from` on are scanned, so each chunk is converted once; later string searches
// and c_str logging then see the whole reply.
void NulsToBlanks(std::string& reply, size_t from) {
  for (size_t i = from; i < reply.size(); ++i)
    if (reply[i] == '\0') reply[i] = ' ';
}

std::string Unescape(std::string text) {
  common::UnescapeCrLf(text);
  return text;
}

}  // namespace

// ---- ModemDevice -------------------------------------------------------------

bool ModemDevice::OpenSerial(const std::string& path, bool exclusive, int* err) {
  // Closing first means a device holds a port or a socket, never both.
  Close();
  return serial_.Open(path, exclusive, err);
}

void ModemDevice::AttachSocket(plat::Socket socket) {
  Close();
  socket_ = socket;
}

// An open serial port wins over a socket. On a socket a peer close (Receive returning 0) is
// reported as -1, the same as an error.
long ModemDevice::Read(char* buffer, size_t size, uint32_t timeout_ms) {
  if (size == 0) return 0;
  if (serial_.IsOpen()) return serial_.Read(buffer, size, timeout_ms);
  if (socket_ == plat::kInvalidSocket) return -1;
  const int ready = plat::WaitReadable(socket_, timeout_ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  const long got = plat::Receive(socket_, buffer, size);
  return got <= 0 ? -1 : got;
}

bool ModemDevice::WriteChunk(const char* data, size_t size, uint32_t timeout_ms) {
  // A socket write gets the whole time limit in one SendAll; serial writes loop against one shared
  // deadline, so short writes continue until every byte is out.
  if (socket_ != plat::kInvalidSocket) return plat::SendAll(socket_, data, size, timeout_ms);
  if (!serial_.IsOpen()) return false;
  const uint32_t start = NowMs();
  size_t done = 0;
  while (done < size) {
    const long put = serial_.Write(data + done, size - done, Remaining(start, timeout_ms));
    if (put < 0) return false;
    // A zero-byte write is tried again while time remains; only an exhausted deadline fails it.
    if (put == 0 && Remaining(start, timeout_ms) == 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

void ModemDevice::Purge() { serial_.Purge(); }

void ModemDevice::Close() {
  serial_.Close();
  if (socket_ != plat::kInvalidSocket) {
    plat::CloseSocket(socket_);
    socket_ = plat::kInvalidSocket;
  }
}

// ---- Session -------------------------------------------------------------------

void ModemSession::Sleep(uint32_t ms) const {
  // Scaled to protocol time, then slept in steps of at most 100 ms, so a stop is noticed within
  // about 100 ms.
  uint32_t left = Ms(ms);
  while (left > 0 && !Stopping()) {
    const uint32_t step = std::min<uint32_t>(left, 100);
    plat::SleepMs(step);
    left -= step;
  }
}

// ---- Sending -------------------------------------------------------------------

bool SendModemCommand(ModemSession& session, std::string_view text) {
  if (session.io.send_delay_ms != 0) plat::SleepMs(session.io.send_delay_ms);
  const bool socket = session.device.IsSocket();
  const char* tag = socket ? "SendModemCommandIPModem" : "SendModemCommand";
  if (socket && session.io.send_delay_ms != 0) plat::SleepMs(session.io.send_delay_ms);
  // Chunk sizes of 0 are raised to 1 so the loop always advances.
  const size_t chunk = socket ? std::max<uint32_t>(session.io.ip_max_bytes, 1)
                              : std::max<uint32_t>(session.io.max_bytes_per_send, 1);
  size_t written = 0;
  while (written < text.size()) {
    const size_t n = std::min(chunk, text.size() - written);
    // Each chunk gets its own 11 s limit; on failure errno is logged and the loop stops, leaving
    // written short.
    if (!session.device.WriteChunk(text.data() + written, n, 11000)) {
      const unsigned error = static_cast<unsigned>(errno);
      LogF(tag, "WriteFile failed, error %u (%X)", error, error);
      break;
    }
    written += n;
  }
  if (written != text.size()) {
    LogF(tag, "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
         static_cast<unsigned>(text.size()));
    // The whole command text is logged after a short write.
    Log(tag, std::string(text).c_str());
    return false;
  }
  return true;
}

// ---- Reading -------------------------------------------------------------------

size_t ReceiveModemCommand(ModemSession& session, std::string& reply, const ReadOptions& options) {
  reply.clear();
  uint32_t start = NowMs();
  // The time-out is in protocol milliseconds; start and limit may be reset once below.
  uint32_t limit = session.Ms(options.timeout_s * 1000);
  bool extended = false;
  bool incomplete = false;
  bool ended = false;
  std::vector<char> chunk(4096);
  while (!session.Stopping()) {
    const uint32_t left = Remaining(start, limit);
    if (left == 0) break;
    // One byte of capacity is kept in reserve, so the reply stops growing at capacity - 1 and the
    // read ends there.
    if (reply.size() + 1 >= options.capacity) break;  // a full buffer ends the read
    // With extra_cr each read waits at most one second, so a CR goes out after every pass that did
    // not end the reply.
    const uint32_t wait = options.extra_cr ? std::min(left, session.Ms(1000)) : left;
    // Limits this read so the reply never passes capacity - 1 bytes.
    const size_t room = std::min(chunk.size(), options.capacity - 1 - reply.size());
    const long got = session.device.Read(chunk.data(), room, wait);
    if (got < 0) {
      LogF("ReceiveModemCommand", "Error - %X", static_cast<unsigned>(errno));
      // A read error discards everything gathered and returns 0.
      reply.clear();
      return 0;
    }
    if (got > 0) {
      const size_t before = reply.size();
      reply.append(chunk.data(), static_cast<size_t>(got));
      NulsToBlanks(reply, before);
      // The flag stays set for the session; only its first sighting is logged.
      if (reply.find("+CMTI:") != std::string::npos || reply.find("+CDSI:") != std::string::npos) {
        if (!session.new_message_seen) Log("ReceiveModemCommand", "Received New Message Notification");
        session.new_message_seen = true;
      }
      // A false result is taken to mean an unsolicited +CMT/+CDS result is not yet complete; the
      // end tests below wait for it.
      incomplete = !FilterCMTandCDS(session, reply, options.ack_owed);
      // Extended at most once, and only when under 5 s remain: the clock restarts with a 5 s
      // limit, so 2 s left becomes 5 s from now.
      if (incomplete && !extended && Remaining(start, limit) < session.Ms(5000)) {
        Log("ReceiveModemCommand", "Adjusting timeout to wait for +CMT to complete");
        start = NowMs();
        limit = session.Ms(5000);
        extended = true;
      }
      // A +CMT that awaits its acknowledgement ends the wait: the caller
      // answers it at once, before the modem gives up on it.
      if (options.ack_owed != nullptr && *options.ack_owed && !incomplete) {
        ended = true;
        break;
      }
      if (!reply.empty() && !incomplete && EndsRead(reply, options)) {
        ended = true;
        break;
      }
    }
    if (options.extra_cr) {
      Log("ReceiveModemCommand", "Sending extra CR");
      SendModemCommand(session, "\r");
    }
  }
  if (session.io.debug2) {
    LogF("ReceiveModemCommand", ended ? "Returning %u bytes:  %s" : "Timeout Returning %u bytes:  %s",
         static_cast<unsigned>(reply.size()), reply.c_str());
  }
  // A time-out is not an error: whatever arrived is returned, so a nonzero count does not prove a
  // complete reply.
  return reply.size();
}

size_t ReceiveModemCommandPolling(ModemSession& session, std::string& reply,
                                  const ReadOptions& options) {
  reply.clear();
  // The chunk is at most capacity or kReplyBufferSize bytes, and one byte of it is left unread.
  std::vector<char> chunk(std::min<size_t>(options.capacity, kReplyBufferSize));
  // Each attempt waits the full time-out, so this can block three times as long. The first read
  // with bytes returns, with no end-of-reply test.
  for (int attempt = 0; attempt < 3 && !session.Stopping(); ++attempt) {
    const long got = session.device.Read(chunk.data(), chunk.size() - 1,
                                         session.Ms(options.timeout_s * 1000));
    if (got < 0) return 0;
    if (got > 0) {
      reply.assign(chunk.data(), static_cast<size_t>(got));
      NulsToBlanks(reply, 0);
      return reply.size();
    }
    Log("ReceiveModemCommandPolling", "trying again...");
  }
  return 0;
}

size_t ReadModemResponse(ModemSession& session, std::string& reply, unsigned timeout_s,
                         std::string_view await, bool extra_cr) {
  ReadOptions options;
  options.timeout_s = timeout_s;
  options.await = await;
  options.extra_cr = extra_cr;
  // OldModemHandler chooses the polling reader; either way the timeout is in seconds.
  return session.io.old_handler ? ReceiveModemCommandPolling(session, reply, options)
                                : ReceiveModemCommand(session, reply, options);
}

size_t ReadModemResponseRaw(ModemSession& session, std::string& reply, unsigned timeout_s,
                            bool* ack_owed) {
  ReadOptions options;
  // Prompt mode, so the '>' after "AT+CMGS" ends the read.
  options.prompt = true;
  options.timeout_s = timeout_s;
  options.ack_owed = ack_owed;
  return session.io.old_handler ? ReceiveModemCommandPolling(session, reply, options)
                                : ReceiveModemCommand(session, reply, options);
}

namespace {

// A message format command answered "OK".
bool SelectFormat(ModemSession& session, const char* command) {
  LogF("ThreadProcessModem", "OUT: %s", command);
  if (!SendModemCommand(session, std::string(command) + "\r")) return false;
  std::string reply;
  if (ReadModemResponse(session, reply, 30) == 0) return false;
  LogF("ThreadProcessModem", "IN: %s", reply.c_str());
  return IsOkResponse(reply);
}

}  // namespace

bool SelectPduFormat(ModemSession& session) {
  // Owed from here on: even a refusal may come after the modem switched,
  // and a switch without an answer leaves its mode unknown.
  session.text_format_owed = true;
  return SelectFormat(session, "AT+CMGF=0");
}

bool SelectTextFormat(ModemSession& session) {
  if (!SelectFormat(session, "AT+CMGF=1")) {
    Log("ThreadProcessModem", "Unable to return the modem to text mode");
    return false;
  }
  // Cleared only after an "OK", so a failed switch leaves it owed and ReturnToTextFormat tries it
  // again.
  session.text_format_owed = false;
  return true;
}

bool ReturnToTextFormat(ModemSession& session) {
  // When nothing is owed, returns true without sending a command.
  return !session.text_format_owed || SelectTextFormat(session);
}

void FlushInput(ModemSession& session) {
  char buffer[1024];
  // A single read: anything past 1024 bytes, or arriving later, stays queued.
  if (session.device.Read(buffer, sizeof buffer, session.Ms(100)) < 0)
    Log("FlushInput", "Read failed");
}

size_t ReceiveModemCommandWaitForPrompt(ModemSession& session, std::string& reply,
                                        std::string_view await, unsigned timeout_s) {
  reply.clear();
  std::vector<std::string_view> alternatives;
  // Splits await at each "+++": "Password+++pass" gives {"Password", "pass"}. Empty pieces, as
  // from "a++++++b", never match below.
  for (size_t from = 0;;) {
    const size_t sep = await.find("+++", from);
    alternatives.push_back(await.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from));
    if (sep == std::string_view::npos) break;
    from = sep + 3;
  }
  TelnetState telnet;
  uint32_t start = NowMs();
  uint32_t limit = session.Ms(timeout_s * 1000);
  bool extended = false;
  std::vector<char> chunk(4096);
  while (!session.Stopping()) {
    const uint32_t left = Remaining(start, limit);
    // The same full-buffer end as ReceiveModemCommand, but against kReplyBufferSize.
    if (left == 0 || reply.size() + 1 >= kReplyBufferSize) break;
    const long got = session.device.Read(chunk.data(), chunk.size(), left);
    if (got < 0) {
      LogF("ReceiveModemCommandWaitForPrompt", "Error - %X", static_cast<unsigned>(errno));
      return 0;
    }
    // A time-out read loops back, where the Remaining check ends the wait.
    if (got == 0) continue;
    if (DebugOn()) common::DebugHexDump("ReceiveModemCommandWaitForPrompt", std::string_view(chunk.data(), got));
    reply.append(chunk.data(), static_cast<size_t>(got));
    std::string answer;
    std::vector<std::string> lines;
    // Telnet commands are taken out of reply before matching, and the answers go straight back to
    // the peer.
    HandleTelnetCommands(reply, telnet, answer, lines);
    for (const std::string& line : lines) Log("ReceiveModemCommandWaitForPrompt", line.c_str());
    if (!answer.empty()) session.device.WriteChunk(answer.data(), answer.size(), 11000);
    // A null ack pointer: no +CMT acknowledgement is deferred here.
    const bool incomplete = !FilterCMTandCDS(session, reply, nullptr);
    if (incomplete && !extended && Remaining(start, limit) < session.Ms(5000)) {
      start = NowMs();
      limit = session.Ms(5000);
      extended = true;
    }
    // Any alternative anywhere in the gathered text ends the wait; the total size is returned, not
    // the match position.
    for (std::string_view alternative : alternatives)
      if (!alternative.empty() && reply.find(alternative) != std::string::npos) return reply.size();
  }
  // 0 on time-out, stop or a full buffer, even if bytes were read.
  return 0;
}

// ---- Speed and opening -----------------------------------------------------------

bool TestModemSpeed(ModemSession& session, uint32_t baud) {
  // The probe goes on even when the speed is refused; only the answer to "ATE0V1" decides.
  if (!session.device.SetSpeed(baud) && !session.device.IsSocket()) {
    // A pty takes any speed; a real port that refuses one is not at it.
    LogF("TestModemSpeed", "BuildCommDCB failed error %lu", 0ul);
  }
  // Stale input is cleared so an old "OK" cannot pass the probe.
  session.device.Purge();
  std::string reply;
  // Two CRs and a 1 s read end any half-typed command and swallow its reply.
  SendModemCommand(session, "\r");
  SendModemCommand(session, "\r");
  ReadModemResponse(session, reply, 1);
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {
      // The second round first sends "+++ATH0", then an ESC and a CR, before asking again.
      SendModemCommand(session, "+++ATH0\r");
      SendModemCommand(session, std::string(1, kEsc));
      SendModemCommand(session, "\r");
      ReadModemResponse(session, reply, 1);
    }
    // ATE0 turns echo off and V1 selects word result codes, so the reply is a plain "OK".
    if (SendModemCommand(session, "ATE0V1\r") && ReadModemResponse(session, reply, 5) > 0 &&
        IsOkResponse(reply)) {
      LogF("TestModemSpeed", "Initialised modem at %u bps", baud);
      return true;
    }
  }
  return false;
}

DeviceSettings ReadDeviceSettings(const std::string& section) {
  DeviceSettings settings;
  settings.username = ReadConnectionSetting(section, "Username");
  settings.password = ReadConnectionSetting(section, "Password");
  // Pairs are numbered from 1 and the first missing WaitFor ends the list, so with 1, 2 and 4 set,
  // 4 is never read. A Send may be empty.
  for (unsigned n = 1; n <= 1000; ++n) {
    const std::string wait_for = ReadConnectionSetting(section, "IPModemInitWaitFor" + std::to_string(n));
    if (wait_for.empty()) break;
    settings.init_steps.push_back({wait_for, ReadConnectionSetting(section, "IPModemInitSend" + std::to_string(n))});
  }
  return settings;
}

bool IsComPortName(std::string_view name) {
  // "COM1:" is the shortest match; "com12:" passes (the prefix ignores case), while "COM:" and
  // "COMX:" fail.
  if (name.size() < 5 || !common::StartsWithNoCase(name, "COM") || name.back() != ':') return false;
  for (size_t i = 3; i + 1 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

namespace {

bool WaitAndAnswer(ModemSession& session, std::string_view await, unsigned seconds) {
  std::string reply;
  return ReceiveModemCommandWaitForPrompt(session, reply, await, seconds) > 0;
}

bool OpenIpModem(ModemSession& session, const std::string& name, const DeviceSettings& settings) {
  // OpenDevice calls this only for names that start with "IPModem - ".
  const std::string rest = name.substr(std::strlen("IPModem - "));
  const size_t colon = rest.rfind(':');
  unsigned long port = 0;
  if (colon != std::string::npos && colon + 1 < rest.size()) {
    port = std::strtoul(rest.c_str() + colon + 1, nullptr, 10);
  }
  // A missing, non-numeric or zero port, or one above 65535, fails before any connection is tried.
  if (port == 0 || port > 65535) {
    LogF("OpenDevice", "Cannot parse port number for IP Modem - %s", rest.c_str());
    return false;
  }
  const std::string host = rest.substr(0, colon);
  int err = 0;
  const plat::Socket s = plat::TcpConnect(host, static_cast<uint16_t>(port), 30000, &err);
  if (s == plat::kInvalidSocket) {
    LogF("OpenDevice", "Cannot connect to IP Modem at %s:%u", host.c_str(), static_cast<unsigned>(port));
    return false;
  }
  session.device.AttachSocket(s);
  // Every login failure goes through here, so the socket is closed whenever false is returned
  // after the connect.
  auto fail = [&](const std::string& text) {
    Log("OpenDevice", text.c_str());
    session.device.Close();
    return false;
  };
  if (!settings.username.empty()) {
    // The prompt is accepted under any of these spellings; the username is sent only once one
    // appears.
    if (!WaitAndAnswer(session, "Username+++User name+++User+++Login", 10))
      return fail("IP Modem connection failed, waiting for login/username prompt");
    SendModemCommand(session, settings.username + "\r");
  }
  if (!settings.password.empty()) {
    if (!WaitAndAnswer(session, "Password+++pass", 10))
      return fail("IP Modem connection failed, waiting for password prompt");
    SendModemCommand(session, settings.password + "\r");
  }
  for (const auto& [wait_for, send] : settings.init_steps) {
    // Unescape turns the "\r" and "\n" escapes into control characters both in the prompt awaited
    // and in the text sent; each step then pauses a second.
    if (!WaitAndAnswer(session, Unescape(wait_for), 30))
      return fail("IP Modem connection failed, waiting for prompt:  " + wait_for);
    if (!send.empty()) SendModemCommand(session, Unescape(send));
    session.Sleep(1000);
  }
  // After the script: 3 s to settle, the waiting output discarded, then CRs and "ATE1" to prompt
  // an "OK".
  session.Sleep(3000);
  FlushInput(session);
  SendModemCommand(session, "\r");
  session.Sleep(1000);
  SendModemCommand(session, "\r");
  SendModemCommand(session, "ATE1\r");
  session.Sleep(100);
  // Without an "OK", "AT+CFUN=1" is tried and its result ignored; only the final "AT" decides
  // success.
  if (WaitAndAnswer(session, "OK", 30)) {
    Log("OpenDevice", "IP modem, got OK.  Trying another command");
  } else {
    SendModemCommand(session, "AT+CFUN=1\r");
    WaitAndAnswer(session, "OK", 30);
  }
  SendModemCommand(session, "AT\r");
  if (!WaitAndAnswer(session, "OK", 30)) return fail("IP Modem connection failed, waiting for prompt:  OK");
  return true;
}

}  // namespace

bool OpenDevice(ModemSession& session, const std::string& name, const std::string& pin,
                const DeviceSettings& settings) {
  session.device.Close();
  // rfind from position 0 tests for the prefix only.
  if (name.rfind("IPModem - ", 0) == 0) return OpenIpModem(session, name, settings);

  // An empty result means the name has no port path to open.
  const std::string mapped = ModemPortPath(name);
  if (mapped.empty()) {
    // A line device of the telephony API elsewhere; here only mapped names exist.
    Log("OpenDevice", "Unable to initialize TAPI");
    return false;
  }
  // Allows one HammerNonResponsiveModem and one more pass over every speed.
  bool hammered = false;
  for (;;) {
    int err = 0;
    // Opened exclusively; EBUSY or EACCES is logged as the port being in use elsewhere.
    if (!session.device.OpenSerial(mapped, true, &err)) {
      if (err == EBUSY || err == EACCES)
        LogF("OpenDevice", "Unable to open device %s, this device is already open by another application",
             name.c_str());
      else
        LogF("OpenDevice", "Unable to open device %s, error %X", name.c_str(), static_cast<unsigned>(err));
      return false;
    }
    static const uint32_t kSpeeds[] = {115200, 57600, 38400, 19200, 9600, 2400};
    for (uint32_t baud : kSpeeds) {
      // Stop is checked between speeds, since each TestModemSpeed can take several seconds.
      if (session.Stopping()) break;
      if (TestModemSpeed(session, baud)) return true;
    }
    // The port is closed before the hammer and opened again on the next pass.
    session.device.Close();
    Log("OpenDevice", "Could not negotate modem speed");
    if (hammered || session.Stopping()) return false;
    hammered = true;
    if (!HammerNonResponsiveModem(session, name, pin)) return false;
  }
}

}  // namespace gw::modem
