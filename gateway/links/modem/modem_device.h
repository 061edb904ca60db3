// The handle of one modem connection and the AT command exchange over it:
// a serial port (a "COMn:" name or another name mapped through [Modem
// Ports]) or a TCP connection to an IP modem ("IPModem - host:port") with
// its login script and Telnet option answers. Commands go out in small
// chunks; replies are read until "OK", "ERROR", a prompt or a time-out, and
// every read hands complete +CMT:/+CDS: results to FilterCMTandCDS
// (modem_receive.h). Each connection thread owns its session; nothing here
// is shared between threads. Every call may block up to its time limit and
// ends early when the stop flag is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/modem/modem_reset.h"
#include "gateway/links/modem/modem_env.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace gw::modem {

struct ReceiveContext;  // modem_receive.h

inline constexpr char kCtrlZ = 0x1A;
inline constexpr char kEsc = 0x1B;
// Default size of a reply buffer; a listing that fills it ends the read.
inline constexpr size_t kReplyBufferSize = 65536;

// A serial port or a socket; -1 / closed when not open.
class ModemDevice {
 public:
  bool OpenSerial(const std::string& path, bool exclusive, int* err);
  void AttachSocket(plat::Socket socket);
  bool IsOpen() const { return serial_.IsOpen() || socket_ != plat::kInvalidSocket; }
  bool IsSocket() const { return socket_ != plat::kInvalidSocket; }
  // Count read, 0 on time-out, -1 on error or a closed connection.
  long Read(char* buffer, size_t size, uint32_t timeout_ms);
  // Writes all of data within timeout_ms; false on error or time-out.
  bool WriteChunk(const char* data, size_t size, uint32_t timeout_ms);
  bool SetSpeed(uint32_t baud) { return serial_.SetSpeed(baud); }
  bool SetDtr(bool on) { return serial_.SetDtr(on); }
  // Clears the port's error state and queued input ("clear errors").
  void Purge();
  void Close();
  ~ModemDevice() { Close(); }

 private:
  plat::SerialPort serial_;
  plat::Socket socket_ = plat::kInvalidSocket;
};

// One modem connection's I/O state.
struct ModemSession {
  ModemDevice device;
  std::string connection;  // for log lines
  IoSettings io;
  const std::atomic<bool>* stop = nullptr;  // a stop flag of its own (may be null)
  ReceiveContext* receive = nullptr;        // received-message hand-off (may be null)
  bool new_message_seen = false;            // a read saw "+CMTI:" or "+CDSI:"
  // A text-mode modem was switched to PDU mode for one message and has not
  // confirmed the way back: "AT+CMGF=1" is owed before its next text-mode
  // command (SelectTextFormat).
  bool text_format_owed = false;

  // The program is stopping, or this session's own stop flag is set.
  bool Stopping() const { return (stop != nullptr && stop->load()) || ProgramStopping(); }
  // Sleeps ms of protocol time (scaled by io.ms_per_second), waking early
  // when the stop flag is set.
  void Sleep(uint32_t ms) const;
  uint32_t Ms(uint32_t ms) const { return static_cast<uint32_t>(uint64_t{ms} * io.ms_per_second / 1000); }
};

// What a read waits for.
struct ReadOptions {
  bool prompt = false;          // ">" ends the read instead of "OK"
  std::string_view await;       // "OK" must follow this text ("" = anywhere)
  unsigned timeout_s = 10;
  bool extra_cr = false;        // send "\r" after each second without an end
  bool* ack_owed = nullptr;     // set when a +CMT awaits "AT+CNMA" (deferred)
  size_t capacity = kReplyBufferSize;
};

// Sleeps ModemSendDelay, then writes text in chunks (ModemMaxBytesPerSend,
// or IPModemMaxBytes on a socket); true when every byte went out. A chunk
// that makes no progress for 11 s ends the write.
bool SendModemCommand(ModemSession& session, std::string_view text);

// Reads into reply until an end of reply or the time-out; the byte count
// (0 after a read error). NUL bytes become blanks. An incomplete unsolicited
// message extends the time-out once to at least 5 s.
size_t ReceiveModemCommand(ModemSession& session, std::string& reply, const ReadOptions& options);
// The old handler: up to three reads, the first that brings bytes returns;
// no unsolicited-message filtering.
size_t ReceiveModemCommandPolling(ModemSession& session, std::string& reply,
                                  const ReadOptions& options);
// The plain read of every command, and the prompt read of "AT+CMGS"; each
// picks the old handler when OldModemHandler is set.
size_t ReadModemResponse(ModemSession& session, std::string& reply, unsigned timeout_s,
                         std::string_view await = {}, bool extra_cr = false);
size_t ReadModemResponseRaw(ModemSession& session, std::string& reply, unsigned timeout_s,
                            bool* ack_owed);

// "OK" followed by CR or LF somewhere in the text (common/modem/modem_reset.h).
using common::IsOkResponse;

// Reads (answering Telnet commands at the start of what arrives) until one
// of the alternatives in await ("a+++b+++c") is in the buffer; the count, or
// 0 when none came within timeout_s.
size_t ReceiveModemCommandWaitForPrompt(ModemSession& session, std::string& reply,
                                        std::string_view await, unsigned timeout_s);

// The Telnet commands at the start of a received buffer. Removes them from
// buffer and appends our answers to `answer`; log lines go to `log` (one a
// line). An SB without its SE yet, or a command cut short, stays in buffer
// for the next read. Pure.
struct TelnetState {
  bool answered_first_do = false;
};
void HandleTelnetCommands(std::string& buffer, TelnetState& state, std::string& answer,
                          std::vector<std::string>& log);
// "Echo", "Suppress Go Ahead", ... or "Unknown Option %u (0x%02X)".
std::string TelnetOptionName(unsigned option);

// The message format of a text-mode modem around a message that text mode
// cannot carry: SelectPduFormat sends "AT+CMGF=0", SelectTextFormat
// "AT+CMGF=1", each true when answered "OK" within 30 s. From the switch to
// PDU mode until "AT+CMGF=1" is answered "OK", session.text_format_owed
// stays set, so a way back that was refused or never answered is tried
// again rather than leaving every later text to fail in the wrong mode.
bool SelectPduFormat(ModemSession& session);
bool SelectTextFormat(ModemSession& session);
// Before a text-mode command: sends "AT+CMGF=1" when the way back is owed.
// True when the modem is in text mode as far as we know; false when it did
// not confirm the switch (the command would fail, so it is not sent).
bool ReturnToTextFormat(ModemSession& session);

// Reads and discards what waits (one read, 100 ms).
void FlushInput(ModemSession& session);
// True when the modem answers "OK" to "ATE0V1" at baud.
bool TestModemSpeed(ModemSession& session, uint32_t baud);

// An IP modem's login from the connection's section.
struct DeviceSettings {
  std::string username;
  std::string password;
  // IPModemInitWaitFor<n> / IPModemInitSend<n>, "\r" and "\n" escapes turned.
  std::vector<std::pair<std::string, std::string>> init_steps;
};

// Username, Password and the IPModemInitWaitFor<n> / IPModemInitSend<n>
// pairs (n from 1 while IPModemInitWaitFor<n> is set, at most 1000) of the
// connection's section (its name as written in ORVIK.INI).
DeviceSettings ReadDeviceSettings(const std::string& section);

// Opens the modem named `name` into session.device:
//  - "IPModem - host:port": TCP, login, init script, "AT" answered "OK";
//  - "COMn:" or another name with a [Modem Ports] entry: the serial port,
//    exclusively, at the first of 115200 ... 2400 bit/s that answers (a
//    silent port is hammered once, HammerNonResponsiveModem);
//  - any other name: fails with "Unable to initialize TAPI".
// False with the reason logged; session.device is then closed.
bool OpenDevice(ModemSession& session, const std::string& name, const std::string& pin,
                const DeviceSettings& settings);

// True for "COM" + digits + ":" and nothing else.
bool IsComPortName(std::string_view name);

}  // namespace gw::modem
