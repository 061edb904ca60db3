// WTP initiator transactions; see wtp_session.h.
#include "libs/vadrin/wtp_session.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "libs/vadrin/wtp_pdu.h"

namespace vadrin {
namespace {

using Clock = std::chrono::steady_clock;

// Clears the direction bit: the responder's PDUs carry the TID with 0x8000 set, so every
// comparison masks both sides.
constexpr uint16_t kTidMask = 0x7FFF;
constexpr size_t kMaxPackets = 256;  // the packet sequence number is one octet

// The milliseconds left before the deadline, never negative, for use as a Receive timeout.
int MsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool SendPdu(DatagramLink& link, const WtpPdu& pdu) {
  std::vector<uint8_t> datagram;
  EncodeWtp(pdu, datagram);
  return link.Send(datagram);
}

// tid_ok answers a TID-verification Ack; with_psn makes the Ack acknowledge up to psn.
bool SendAck(DatagramLink& link, uint16_t tid, bool tid_ok, bool with_psn, uint8_t psn) {
  WtpPdu ack;
  ack.type = WtpType::Ack;
  ack.tid = tid;
  ack.tid_flag = tid_ok;
  ack.has_psn = with_psn;
  ack.psn = psn;
  return SendPdu(link, ack);
}

// The packets of a message: user data cut into segments (at least one).
struct Segments {
  // A reference to the caller's data, which must outlive the Segments.
  const std::vector<uint8_t>& data;
  size_t size;
  size_t count;
  WtpPdu Packet(uint16_t tid, size_t psn, bool rid) const {
    WtpPdu pdu;
    // Packet 0 is the Invoke and later ones are SegInvoke; psn fits in an octet because
    // WtpTransact keeps count at 256 or less.
    pdu.type = psn == 0 ? WtpType::Invoke : WtpType::SegInvoke;
    pdu.tid = tid;
    pdu.tcl = 2;
    pdu.psn = static_cast<uint8_t>(psn);
    pdu.rid = rid;
    const size_t at = psn * size;
    pdu.data = data.data() + at;
    // The last segment takes the remainder; with empty data, the single packet has length 0.
    pdu.data_length = std::min(size, data.size() - at);
    return pdu;
  }
};

// Reassembly of a result, packet by packet.
class Reassembly {
 public:
  // False when the packet breaks the limits.
  bool Add(uint8_t psn, bool last, const uint8_t* data, size_t length) {
    // A repeated psn is neither counted nor stored again, so retransmissions do not grow bytes_.
    if (packets_.count(psn) == 0) {
      bytes_ += length;
      // The limit is checked before storing, so a packet that crosses it is not kept.
      if (bytes_ > kMaxReassembledBytes) return false;
      packets_[psn].assign(data, data + length);
    }
    if (last) final_ = psn;
    // Fails once any stored psn lies above the final one, for example when packets 0..3 are held
    // and packet 2 is marked last.
    return !(final_ >= 0 && !packets_.empty() && packets_.rbegin()->first > final_);
  }
  // The packets below or at psn that have not come.
  std::vector<uint8_t> MissingUpTo(uint8_t psn) const {
    std::vector<uint8_t> missing;
    // An int counter, so that a psn of 255 ends the loop instead of wrapping.
    for (int i = 0; i <= psn; ++i) {
      if (packets_.count(static_cast<uint8_t>(i)) == 0) missing.push_back(static_cast<uint8_t>(i));
    }
    return missing;
  }
  bool Complete() const { return final_ >= 0 && MissingUpTo(static_cast<uint8_t>(final_)).empty(); }
  int final_psn() const { return final_; }
  void Join(std::vector<uint8_t>& out) const {
    out.clear();
    out.reserve(bytes_);
    // The map iterates in psn order, so the message comes out in sequence.
    for (const auto& [psn, data] : packets_) out.insert(out.end(), data.begin(), data.end());
  }

 private:
  std::map<uint8_t, std::vector<uint8_t>> packets_;
  size_t bytes_ = 0;
  int final_ = -1;
};

}  // namespace

WtpOutcome WtpTransact(DatagramLink& link, uint16_t tid, const std::vector<uint8_t>& data,
                       const WtpTimers& timers, int result_timeout_ms, std::vector<uint8_t>& result) {
  tid &= kTidMask;
  // A zero segment size in timers is raised to 1, so the divisions below never divide by zero.
  size_t segment = std::max<size_t>(timers.segment_size, 1);
  // Needing more than 256 packets raises the segment size: 1,000,000 bytes at 1400 would take 715
  // packets, so the size becomes ceil(1,000,000 / 256) = 3907 and the count 256.
  if ((data.size() + segment - 1) / segment > kMaxPackets) segment = (data.size() + kMaxPackets - 1) / kMaxPackets;
  // Empty data still makes one Invoke.
  const Segments segments{data, segment, std::max<size_t>(1, (data.size() + segment - 1) / segment)};
  const size_t group_size = std::max<size_t>(timers.group_size, 1);
  const bool segmented = segments.count > 1;

  Reassembly reassembly;
  std::vector<uint8_t> datagram;
  WtpPdu in;

  // Takes one datagram of the result in; true when it ended the wait (the
  // outcome in *done).
  auto take_result = [&](const WtpPdu& pdu, WtpOutcome* done) {
    const bool last = pdu.ttr;
    // A Result is always packet 0; a SegResult carries its own psn.
    const uint8_t psn = pdu.type == WtpType::Result ? 0 : pdu.psn;
    if (!reassembly.Add(psn, last, pdu.data, pdu.data_length)) {
      *done = WtpOutcome::Failed;
      return true;
    }
    if (reassembly.Complete()) {
      const bool many = reassembly.final_psn() > 0;
      // The final Ack names the last psn only when the result had more than one packet; a send
      // failure here is not checked.
      SendAck(link, tid, false, many, static_cast<uint8_t>(reassembly.final_psn()));
      reassembly.Join(result);
      *done = WtpOutcome::Result;
      return true;
    }
    // At the end of a group or message that is not yet whole: acknowledge the group when nothing
    // up to it is missing, otherwise ask for the gaps.
    if (pdu.gtr || pdu.ttr) {
      const std::vector<uint8_t> missing = reassembly.MissingUpTo(psn);
      if (missing.empty()) {
        SendAck(link, tid, false, true, psn);
      } else {
        WtpPdu nack;
        nack.type = WtpType::Nack;
        nack.tid = tid;
        nack.missing = missing;
        SendPdu(link, nack);
      }
    }
    return false;
  };

  // Invoke: group by group, each sent again until acknowledged.
  for (size_t first = 0; first < segments.count; first += group_size) {
    // Indices first..last form this group: with group_size 8 and 20 packets, the groups are 0..7,
    // 8..15 and 16..19.
    const size_t last = std::min(first + group_size, segments.count) - 1;
    const bool final_group = last + 1 == segments.count;
    auto send_group = [&](bool rid) {
      for (size_t psn = first; psn <= last; ++psn) {
        WtpPdu pdu = segments.Packet(tid, psn, rid);
        pdu.ttr = psn + 1 == segments.count;
        // gtr marks the end of a group, except on the last packet, which carries ttr instead.
        pdu.gtr = psn == last && !pdu.ttr;
        if (!SendPdu(link, pdu)) return false;
      }
      return true;
    };
    if (!send_group(false)) return WtpOutcome::Failed;
    int retries = 0;
    bool acknowledged = false;
    // The deadline is renewed only after a retransmission, so ignored datagrams do not extend the
    // wait.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timers.retry_ms);
    while (!acknowledged) {
      const int got = link.Receive(datagram, MsUntil(deadline));
      if (got < 0) return WtpOutcome::Failed;
      if (got == 0) {
        // With max_retries 6, the group is sent seven times in all before NoAnswer.
        if (++retries > timers.max_retries) return WtpOutcome::NoAnswer;
        if (!send_group(true)) return WtpOutcome::Failed;
        deadline = Clock::now() + std::chrono::milliseconds(timers.retry_ms);
        continue;
      }
      // Undecodable datagrams and those for another TID are dropped without touching the retry
      // count.
      if (DecodeWtp(datagram.data(), datagram.data() + datagram.size(), in) != WtpDecode::Ok) continue;
      if ((in.tid & kTidMask) != tid) continue;
      switch (in.type) {
        case WtpType::Ack:
          if (in.tid_flag) {  // the responder verifies our TID: confirm it
            SendAck(link, tid, true, false, 0);
            break;
          }
          // An Ack with a psn acknowledges this group only when it names the group's last packet;
          // one without a psn counts only for the final group or an unsegmented message.
          if (in.has_psn ? in.psn == last : final_group || !segmented) acknowledged = true;
          break;
        case WtpType::Nack:
          for (uint8_t psn : in.missing) {
            // Entries past the message are ignored; each listed packet goes again on its own, with
            // rid set.
            if (psn < segments.count) {
              WtpPdu pdu = segments.Packet(tid, psn, true);
              pdu.ttr = static_cast<size_t>(psn) + 1 == segments.count;
              pdu.gtr = psn == last && !pdu.ttr;
              if (!SendPdu(link, pdu)) return WtpOutcome::Failed;
            }
          }
          break;
        case WtpType::Abort:
          return WtpOutcome::Aborted;
        case WtpType::Result:
        case WtpType::SegResult:
          // A result acknowledges the whole invoke at once.
          if (final_group) {
            WtpOutcome done;
            if (take_result(in, &done)) return done;
            acknowledged = true;
          }
          break;
        default:
          break;
      }
    }
  }

  // Result: packets until the message is whole, within the time limit.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(result_timeout_ms);
  for (;;) {
    const int wait = MsUntil(deadline);
    if (wait <= 0) return WtpOutcome::NoAnswer;
    // Each wait is capped at retry_ms; a timeout just loops until the overall deadline passes.
    const int got = link.Receive(datagram, std::min(wait, timers.retry_ms));
    if (got < 0) return WtpOutcome::Failed;
    if (got == 0) continue;
    if (DecodeWtp(datagram.data(), datagram.data() + datagram.size(), in) != WtpDecode::Ok) continue;
    if ((in.tid & kTidMask) != tid) continue;
    if (in.type == WtpType::Abort) return WtpOutcome::Aborted;
    // TID verification can still arrive in this phase and is answered the same way.
    if (in.type == WtpType::Ack && in.tid_flag) {
      SendAck(link, tid, true, false, 0);
      continue;
    }
    if (in.type == WtpType::Result || in.type == WtpType::SegResult) {
      WtpOutcome done;
      if (take_result(in, &done)) return done;
    }
  }
}

// The whole data goes in one class 0 Invoke with ttr set, unsegmented, and no answer is awaited.
bool WtpSendClass0(DatagramLink& link, uint16_t tid, const std::vector<uint8_t>& data) {
  WtpPdu pdu;
  pdu.type = WtpType::Invoke;
  pdu.tid = tid & kTidMask;
  pdu.tcl = 0;
  pdu.data = data.data();
  pdu.data_length = data.size();
  return SendPdu(link, pdu);
}

}  // namespace vadrin
