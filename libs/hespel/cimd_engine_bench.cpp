// Throughput of the CIMD2 engine as the gateway's send loop drives it (one
// submit at a time, each waiting for its answer) against a sink SMSC in a
// thread of this process that frames with the same codec and answers every
// operation at once. Not a test: it measures.
//
// Usage: cimd_engine_bench [--messages N]
// Prints one line: messages, seconds, messages per second, and CPU
// milliseconds per 1,000 messages of the sending thread (engine and codec)
// and of the whole process (sink included).
#include <string>

#include "libs/gaddro/smsc_engine_bench.h"
#include "libs/hespel/cimd_pdu.h"
#include "libs/hespel/hespel_api.h"

namespace {

size_t AnswerEvery(const uint8_t* input, size_t size, std::string* out) {
  size_t offset = 0;
  for (;;) {
    hespel::Packet packet;
    const hespel::ScanResult scan = hespel::ScanPacket(input + offset, input + size, &packet);
    offset += scan.consumed;
    if (scan.status == hespel::ScanStatus::kNeedMore && scan.consumed == 0) break;
    if (scan.status != hespel::ScanStatus::kPacket) continue;
    hespel::Packet answer = hespel::MakeAnswer(packet);
    if (packet.op == hespel::kOpSubmit) {
      answer.Add(hespel::kPDestination, *packet.Find(hespel::kPDestination));
      answer.Add(hespel::kPTimeStamp, "240101120000");
    }
    *out += hespel::EncodePacket(answer);
  }
  return offset;
}

bool Login(int fd, uint16_t port) {
  return CIMDConnect("CIMD - bench", fd, "127.0.0.1", port) == 0 &&
         CIMDBind("CIMD - bench", fd, "bench", "secret") == 0;
}

unsigned Submit(int fd, int i) {
  const std::string id = "OurMsgId=Q" + std::to_string(i);
  return CIMDSubmitMessage("CIMD - bench", fd, "12345", id.c_str(), "447700900123", 0, 0, "",
                           "Hello from the bench, a text of ordinary length", 0x02, 0);
}

}  // namespace

int main(int argc, char** argv) {
  return smsc_test::RunEngineBench(argc, argv, {"cimd engine", AnswerEvery, Login, Submit});
}
