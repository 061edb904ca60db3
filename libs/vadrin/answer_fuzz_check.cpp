// Properties of the answer reader; see answer_fuzz_check.h.
#include "libs/vadrin/answer_fuzz_check.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "libs/vadrin/wsp_pdu.h"
#include "libs/vadrin/wtp_pdu.h"
#include "libs/vadrin/wtp_session.h"

namespace vadrin {
namespace {

// Serves the scripted datagrams, then fails; swallows what is sent.
class ScriptedLink : public DatagramLink {
 public:
  // Splits fuzz input into length-prefixed datagrams and checks each one that decodes as WTP. Its
  // user data must lie inside the datagram, and any WSP Reply in it must read into a consistent
  // HTTP answer. All the datagrams are then replayed through WtpTransact by ScriptedLink, which
  // serves them in order, ignores sends and returns -1 after the last. The reassembled result is
  // checked the same way. Each check returns "" when its property held, else the name of the
  // broken one.
  explicit ScriptedLink(std::deque<std::vector<uint8_t>> script) : script_(std::move(script)) {}
  bool Send(const std::vector<uint8_t>&) override { return true; }
  int Receive(std::vector<uint8_t>& datagram, int) override {
    if (script_.empty()) return -1;  // the script ended: the link is gone
    datagram = std::move(script_.front());
    script_.pop_front();
    return 1;
  }

 private:
  std::deque<std::vector<uint8_t>> script_;
};

// A reply that does not decode is not a fault. One that decodes must keep its body inside the PDU,
// and its text must have exactly body_length bytes after the first blank line.
std::string CheckReply(const std::vector<uint8_t>& pdu) {
  WspReply reply;
  const uint8_t* begin = pdu.data();
  const uint8_t* end = begin + pdu.size();
  if (DecodeReply(begin, end, reply) != WspDecode::Ok) return "";
  if (reply.body < begin || reply.body + reply.body_length != end) return "reply body outside the PDU";
  const std::string text = ReplyToHttpText(reply);
  if (text.rfind("HTTP/1.1 ", 0) != 0) return "answer without a status line";
  const size_t blank = text.find("\r\n\r\n");
  if (blank == std::string::npos || text.size() - blank - 4 != reply.body_length) return "answer body cut";
  uint32_t id = 0;
  // The outcome and id of this decode are not checked; it is only run over the same bytes.
  DecodeConnectReply(begin, end, id);
  return "";
}

}  // namespace

std::string CheckAnswerReader(const uint8_t* data, size_t size) {
  std::deque<std::vector<uint8_t>> script;
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (end - p >= 2) {
    // Lengths are big-endian, so 0x01 0x02 gives 258. A length past the input takes only what is
    // left, and a single trailing byte is dropped.
    const size_t length = static_cast<size_t>((p[0] << 8) | p[1]);
    p += 2;
    const size_t take = std::min(length, static_cast<size_t>(end - p));
    script.emplace_back(p, p + take);
    p += take;
  }
  for (const std::vector<uint8_t>& datagram : script) {
    WtpPdu pdu;
    if (DecodeWtp(datagram.data(), datagram.data() + datagram.size(), pdu) == WtpDecode::Ok) {
      // Empty user data is not checked for its position.
      if (pdu.data_length > 0 &&
          (pdu.data < datagram.data() || pdu.data + pdu.data_length != datagram.data() + datagram.size())) {
        return "WTP user data outside the datagram";
      }
      if (std::string fault = CheckReply(std::vector<uint8_t>(pdu.data, pdu.data + pdu.data_length)); !fault.empty()) {
        return fault;
      }
    }
  }
  ScriptedLink link(std::move(script));
  WtpTimers timers;
  timers.retry_ms = 0;
  timers.max_retries = 2;
  std::vector<uint8_t> result;
  // The request's content does not change the replay, because ScriptedLink ignores what is sent.
  const std::vector<uint8_t> request = {kWspGet, 1, '/'};
  if (WtpTransact(link, 0x1234, request, timers, 60000, result) == WtpOutcome::Result) {
    // A result larger than kMaxReassembledBytes means reassembly went past its limit.
    if (result.size() > kMaxReassembledBytes) return "reassembly past its limit";
    return CheckReply(result);
  }
  return "";
}

}  // namespace vadrin
