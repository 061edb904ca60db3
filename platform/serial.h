// Serial ports (termios) for the GSM modem links. A port is opened raw,
// 8 data bits, no parity, one stop bit, without becoming the controlling
// terminal; every wait has a time limit (poll). Also holds the DTR line and
// the purge of the queues. A port opened exclusively keeps other opens out,
// in this process and in others (TIOCEXCL, which root ignores, and an
// flock on the open file, which it does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { Close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  SerialPort(SerialPort&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SerialPort& operator=(SerialPort&& other) noexcept;

  // Opens path for reading and writing, raw at 115200 bit/s. With exclusive,
  // another open of the same port fails while this one lasts. False with
  // *err = errno on failure; EBUSY means someone else holds the port.
  bool Open(const std::string& path, bool exclusive, int* err);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // Sets the line speed (2400 to 460800 bit/s); false for a speed termios
  // lacks or a port that refuses it.
  bool SetSpeed(uint32_t baud);
  // Raises or drops DTR. False where the device has no modem lines (a pty):
  // callers go on regardless.
  bool SetDtr(bool on);
  // Discards what waits in both directions (tcflush).
  void Purge();

  // Waits up to timeout_ms for input and reads what is there, at most size
  // bytes. Returns the count, 0 on time-out, -1 on error or hang-up.
  long Read(void* buffer, size_t size, uint32_t timeout_ms);
  // Writes up to size bytes, waiting up to timeout_ms for room. Returns the
  // count written (0 on time-out), -1 on error.
  long Write(const void* data, size_t size, uint32_t timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace plat
