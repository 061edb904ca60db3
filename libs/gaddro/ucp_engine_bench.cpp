// Throughput of the UCP engine as the gateway's send loop drives it (one
// submit at a time, each waiting for its answer) against a sink SMSC in a
// thread of this process that frames with the same codec and ACKs every
// operation at once. Not a test: it measures.
//
// Usage: ucp_engine_bench [--messages N]
// Prints one line: messages, seconds, messages per second, and CPU
// milliseconds per 1,000 messages of the sending thread (engine and codec)
// and of the whole process (sink included).
#include <string>

#include "libs/gaddro/gaddro_api.h"
#include "libs/gaddro/smsc_engine_bench.h"
#include "libs/gaddro/ucp_pdu.h"

namespace {

size_t AckEvery(const uint8_t* input, size_t size, std::string* out) {
  size_t offset = 0;
  for (;;) {
    gaddro::Frame frame;
    const gaddro::ScanResult scan = gaddro::ScanFrame(input + offset, input + size, &frame);
    offset += scan.consumed;
    if (scan.status == gaddro::ScanStatus::kNeedMore && scan.consumed == 0) break;
    if (scan.status != gaddro::ScanStatus::kFrame) continue;
    *out += gaddro::EncodeFrame(gaddro::MakeAck(
        frame.trn, frame.ot, frame.ot == gaddro::kOtSubmit ? frame.fields[0] + ":010124120000" : ""));
  }
  return offset;
}

bool Login(int fd, uint16_t port) {
  return UCPConnect(fd, "UCP - bench", "127.0.0.1", port) == 0 &&
         UCPBind(fd, "UCP - bench", "bench", "secret") == 0;
}

unsigned Submit(int fd, int i) {
  const std::string id = "OurMsgId=Q" + std::to_string(i);
  return UCPSubmitMessage(fd, "UCP - bench", "12345", "", "447700900123", 0, 0, "",
                          "Hello from the bench, a text of ordinary length", 0x02, 0, id.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  return smsc_test::RunEngineBench(argc, argv, {"ucp engine", AckEvery, Login, Submit});
}
