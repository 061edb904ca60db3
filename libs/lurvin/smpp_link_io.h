// Byte I/O of one SMPP link: a plain TCP socket, or an SSL session of ferlo
// driven through the send/receive functions the gateway registers (the
// library never links ferlo). The socket and the session stay the
// gateway's: nothing here closes them. No files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "libs/lurvin/lurvin_api.h"

namespace lurvin {

// Registers ferlo's sslSend, sslRecv and sslDataPending (process-wide).
void SetSslIo(LurvinSslSendFn send_fn, LurvinSslRecvFn recv_fn, LurvinSslPendingFn pending_fn);
bool HaveSslIo();

enum class ReadResult {
  kData,     // bytes were appended
  kTimeout,  // nothing arrived within the wait
  kClosed,   // the peer closed the connection
  kError,    // socket or SSL error
  kWoken,    // nothing arrived, and the wake descriptor became readable
};

class LinkIo {
 public:
  // ssl may be null (plain TCP). With a session, sets a 1 s receive limit on
  // the socket so a TLS record cut short never holds a reader: the read
  // comes back empty and is tried again later.
  LinkIo(int fd, FerloSession* ssl);

  int fd() const { return fd_; }
  bool ssl() const { return ssl_ != nullptr; }

  // Waits up to timeout_ms for input and appends what one read gives (at
  // most max_bytes) to *buffer. Only one thread may read at a time (the
  // session's reader lock); sending may run at the same time. A wake_fd
  // other than -1 ends the wait (kWoken) once it is readable; it is not read.
  ReadResult Read(uint32_t timeout_ms, size_t max_bytes, std::vector<uint8_t>* buffer,
                  int wake_fd = -1);

  // Sends all bytes, waiting at most 30 s for room. False on error. Callers
  // serialise sends (the session's writer lock).
  bool Send(const std::vector<uint8_t>& bytes);

 private:
  int fd_;
  FerloSession* ssl_;
  // One SSL object must not be entered by two threads at once: reads and
  // sends of a session take turns here (a plain socket needs no such lock).
  std::mutex ssl_mutex_;
};

}  // namespace lurvin
