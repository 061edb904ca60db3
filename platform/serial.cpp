// termios serial ports; see serial.h.
#include "platform/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// Maps a bit rate to its termios constant; any rate outside these nine, 12345 say, leaves speed
// untouched and gives false.
bool SpeedConstant(uint32_t baud, speed_t& speed) {
  switch (baud) {
    case 2400: speed = B2400; return true;
    case 4800: speed = B4800; return true;
    case 9600: speed = B9600; return true;
    case 19200: speed = B19200; return true;
    case 38400: speed = B38400; return true;
    case 57600: speed = B57600; return true;
    case 115200: speed = B115200; return true;
    case 230400: speed = B230400; return true;
    case 460800: speed = B460800; return true;
    default: return false;
  }
}

}  // namespace

// Any port already held is closed first; other is left at -1 so its destructor closes nothing.
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool SerialPort::Open(const std::string& path, bool exclusive, int* err) {
  Close();
  // O_NONBLOCK keeps the open from waiting on the modem lines and makes reads and writes return at
  // once; waiting is left to poll.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  if (exclusive) {
    // The flock is on the open file, so a second exclusive Open of the same port, here or in
    // another process, fails with EBUSY.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (err) *err = EBUSY;
      ::close(fd);
      return false;
    }
    ::ioctl(fd, TIOCEXCL);  // other users; a pty may refuse it
  }
  termios tio{};
  // When the attributes cannot be read, the port is still opened with its settings as found.
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN and VTIME zero a read returns what is queued without waiting; the time limit comes
    // only from poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  fd_ = fd;
  return true;
}

void SerialPort::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool SerialPort::SetSpeed(uint32_t baud) {
  speed_t speed;
  // 12345 is not in the table, so it fails here without any termios call.
  if (fd_ < 0 || !SpeedConstant(baud, speed)) return false;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return false;
  if (::cfsetspeed(&tio, speed) != 0) return false;
  return ::tcsetattr(fd_, TCSANOW, &tio) == 0;
}

bool SerialPort::SetDtr(bool on) {
  if (fd_ < 0) return false;
  int bits = TIOCM_DTR;
  // TIOCMBIS sets and TIOCMBIC clears the bits given, here DTR alone.
  return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void SerialPort::Purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

long SerialPort::Read(void* buffer, size_t size, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  if (size == 0) return 0;
  pollfd p{fd_, POLLIN, 0};
  int r;
  // After a signal poll is called again with the whole timeout_ms.
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout_ms));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  ssize_t got = ::read(fd_, buffer, size);
  // A read that finds nothing (EAGAIN) or is interrupted counts as a time-out and returns 0.
  if (got < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  if (got == 0) return -1;  // hang-up: the other end is gone
  return got;
}

long SerialPort::Write(const void* data, size_t size, uint32_t timeout_ms) {
  if (fd_ < 0) return -1;
  if (size == 0) return 0;
  pollfd p{fd_, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout_ms));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  ssize_t put = ::write(fd_, data, size);
  // Write may put fewer than size bytes; the count tells the caller where to resume.
  if (put < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return put;
}

}  // namespace plat
