// WAP push datagrams on port 2948 into the inbound directory; see
// mms_udp_in.h.
#include "gateway/inbound/mms_udp_in.h"

#include <string_view>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "common/runtime/process_state.h"
#include "common/runtime/thread_registry.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/directories.h"
#include "gateway/core/settings.h"
#include "gateway/core/unique_id.h"
#include "gateway/inbound/wap_push_in.h"

namespace gw {

namespace {

// Both delays are kept short so that a stop request is acted on within about a second.
constexpr char kThreadTag[] = "ThreadReceiveWAPPushUDP";
constexpr char kPacketTag[] = "ProcessWAPPushPacket";
constexpr uint32_t kWaitMs = 1000;  // short, so a stop request is seen at once

}  // namespace

// Clamping here too keeps the Data key at no more than 8192 octets, that is 16384 hexadecimal
// characters, whatever length a caller passes.
std::string WapPushInboundFileText(const uint8_t* data, size_t length) {
  if (length > kMaxWapPushDatagram) length = kMaxWapPushDatagram;
  common::QueueFileText file("SMS-IN");
  file.Add("Sender", "IPNotify");
  // 16-bit port addressing: destination 2948, source 9200.
  file.Add("UDH", "0605040B8423F0");
  file.Add("DCS", "4");
  file.Add("Data", BytesToHex(std::vector<uint8_t>(data, data + length)));
  return file.text();
}

bool ProcessWAPPushPacket(uint32_t sender, const uint8_t* data, size_t length) {
  // Clamped again because this function can be called without the receive thread, which already
  // limits the length by its buffer size.
  if (length > kMaxWapPushDatagram) length = kMaxWapPushDatagram;
  DebugLogF(kPacketTag, "Received %u bytes WAP Push from %s", static_cast<unsigned>(length),
            plat::AddressText(sender).c_str());
  if (Settings().Debug) {
    common::DebugHexDump(kPacketTag, std::string_view(reinterpret_cast<const char*>(data), length));
  }
  std::string path;
  // The path of the published file is not used; a failed publish only turns into the false return,
  // and the receive thread ignores it.
  return PublishUniqueFile(GetSmsInBatchDirectory(), "in", WapPushInboundFileText(data, length),
                           false, path);
}

void ThreadReceiveWAPPushUDP(plat::Socket socket) {
  common::ThreadFrame frame(kThreadTag);
  std::vector<uint8_t> buffer(kMaxWapPushDatagram);
  while (!common::StopRequested()) {
    // A negative result ends the thread, while zero is only the one-second timeout and goes back
    // to check the stop flag.
    int ready = plat::WaitReadable(socket, kWaitMs);
    if (ready < 0) {
      DebugLog(kThreadTag, "Error waiting for a WAP Push datagram");
      break;
    }
    if (ready == 0) continue;
    uint32_t sender = 0;
    long got = plat::UdpReceiveFrom(socket, buffer.data(), buffer.size(), &sender);
    // A result of zero or below (an empty datagram or a failed receive) is skipped, and the loop
    // waits again.
    if (got > 0) ProcessWAPPushPacket(sender, buffer.data(), static_cast<size_t>(got));
  }
}

}  // namespace gw
