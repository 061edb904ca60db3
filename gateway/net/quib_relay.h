// The gateway's side of the MMS relay: whether the relay runs, where its web
// port is, and one POST to it (web MMS submissions and the hand-over of
// received MMS to e-mail). Reads [QUIB] settings; no files.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

// True while a live program holds the liveness lock of the relay's shared
// block (common::kRelayShMemName).
bool IsQuibServiceActive();

struct QuibAddress {
  std::string host;
  uint16_t port = 0;
};

// [QUIB] IPAddress (default "127.0.0.1"); the port is WebPortDynamic when it
// is non-zero, else WebPort; missing or 0 means common::kRelayDefaultWebPort.
QuibAddress QuibWebAddress();

// The relay's web port as the URLs handsets are given name it: [QUIB]
// WebPort; missing or 0 is the port the relay then listens on
// (common::kRelayDefaultWebPort).
uint16_t QuibPublicWebPort();

struct QuibReply {
  bool answered = false;  // a whole response arrived
  unsigned status = 0;    // the status code of an "HTTP/" status line; 0 when none
  std::string response;   // the whole response, headers and body
};

// Connects to QuibWebAddress and sends "POST <path> HTTP/1.0" with
// Content-type and Content-length and the body, then reads the answer
// (timeout_seconds for each wait). Not answered when the connection or the
// send fails or no whole response arrives. Logs under "PostToQuib".
QuibReply PostToQuib(const std::string& path, const std::string& content_type,
                     const std::string& body, uint32_t timeout_seconds);

}  // namespace gw
