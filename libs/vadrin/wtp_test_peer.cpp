// The in-process WTP responder of the tests; see wtp_test_peer.h.
#include "libs/vadrin/wtp_test_peer.h"

#include <algorithm>
#include <thread>

namespace vadrin::test {

// Every PDU the peer makes is logged on wire with false; drop_from_peer indexes by that running
// count, so a dropped datagram is logged but never queued.
void WtpTestPeer::Emit(const WtpPdu& pdu) {
  std::vector<uint8_t> datagram;
  EncodeWtp(pdu, datagram);
  wire.emplace_back(false, datagram);
  if (drop_from_peer.count(sent_from_peer_++) == 0) queue_.push_back(datagram);
}

void WtpTestPeer::SendResultGroup(bool rid) {
  // Sends result packets from group_first_ up to the end of the group or the last packet, with the
  // direction bit set on the TID.
  const size_t last = std::min(group_first_ + group_size, result_packets_) - 1;
  for (size_t psn = group_first_; psn <= last; ++psn) {
    WtpPdu pdu;
    pdu.type = psn == 0 ? WtpType::Result : WtpType::SegResult;
    pdu.tid = static_cast<uint16_t>(tid_ | 0x8000);
    pdu.psn = static_cast<uint8_t>(psn);
    pdu.rid = rid;
    pdu.ttr = psn + 1 == result_packets_;
    pdu.gtr = psn == last && !pdu.ttr;
    const size_t at = psn * segment_size;
    pdu.data = result_.data() + at;
    pdu.data_length = std::min(segment_size, result_.size() - at);
    Emit(pdu);
  }
}

bool WtpTestPeer::Send(const std::vector<uint8_t>& datagram) {
  wire.emplace_back(true, datagram);
  // Logged before any drop, so tests see what the initiator sent even when the peer ignores it.
  if (drop_to_peer.count(sent_to_peer_++) != 0 || silent) return true;
  WtpPdu pdu;
  if (DecodeWtp(datagram.data(), datagram.data() + datagram.size(), pdu) != WtpDecode::Ok) return true;
  if (pdu.rid) ++retransmissions_seen;
  const uint16_t reply_tid = static_cast<uint16_t>(pdu.tid | 0x8000);
  switch (pdu.type) {
    case WtpType::Invoke:
    case WtpType::SegInvoke: {
      // A new TID on an Invoke starts a fresh transaction; setting result_done_ keeps Receive from
      // resending an old result.
      if (pdu.type == WtpType::Invoke && pdu.tid != tid_) {
        tid_ = pdu.tid;
        packets_.clear();
        final_psn_ = -1;
        answered_ = false;
        result_done_ = true;
      }
      if (pdu.type == WtpType::Invoke && pdu.tcl == 0) {
        invokes.emplace_back(pdu.data, pdu.data + pdu.data_length);
        return true;
      }
      // With verify_tid, the packet is answered only with a Tve Ack and is not stored, so the
      // initiator must resend it after its Tok; verified_ is not reset by a new TID.
      if (verify_tid && !verified_) {
        WtpPdu tve;
        tve.type = WtpType::Ack;
        tve.tid = reply_tid;
        tve.tid_flag = true;
        Emit(tve);
        return true;
      }
      const uint8_t psn = pdu.type == WtpType::Invoke ? 0 : pdu.psn;
      packets_[psn].assign(pdu.data, pdu.data + pdu.data_length);
      if (pdu.ttr) final_psn_ = psn;
      // A packet inside a group gets no answer.
      if (!pdu.gtr && !pdu.ttr) return true;
      std::vector<uint8_t> missing;
      // Gaps up to this packet, found as in Reassembly::MissingUpTo, with an int counter so that a
      // psn of 255 ends the loop.
      for (int i = 0; i <= psn; ++i) {
        if (packets_.count(static_cast<uint8_t>(i)) == 0) missing.push_back(static_cast<uint8_t>(i));
      }
      if (!missing.empty()) {
        WtpPdu nack;
        nack.type = WtpType::Nack;
        nack.tid = reply_tid;
        nack.missing = missing;
        Emit(nack);
        return true;
      }
      if (pdu.gtr) {
        WtpPdu ack;
        ack.type = WtpType::Ack;
        ack.tid = reply_tid;
        ack.has_psn = true;
        ack.psn = psn;
        Emit(ack);
        return true;
      }
      if (answered_) {  // our result's first group went missing: again
        SendResultGroup(true);
        return true;
      }
      std::vector<uint8_t> message;
      for (const auto& [n, data] : packets_) message.insert(message.end(), data.begin(), data.end());
      invokes.push_back(message);
      answered_ = true;
      result_ = handler_(message);
      // At least one packet, so an empty result still goes out as one Result.
      result_packets_ = std::max<size_t>(1, (result_.size() + segment_size - 1) / segment_size);
      group_first_ = 0;
      result_done_ = false;
      SendResultGroup(false);
      return true;
    }
    case WtpType::Ack:
      if (pdu.tid_flag) {
        verified_ = true;
        return true;
      }
      if (result_done_) return true;
      // An Ack naming a non-final packet moves on to the next group only when it names the end of
      // the current group; any other Ack ends the result.
      if (pdu.has_psn && static_cast<size_t>(pdu.psn) + 1 < result_packets_) {
        if (static_cast<size_t>(pdu.psn) + 1 == group_first_ + std::min(group_size, result_packets_ - group_first_)) {
          group_first_ = static_cast<size_t>(pdu.psn) + 1;
          SendResultGroup(false);
        }
      } else {
        result_done_ = true;
      }
      return true;
    case WtpType::Nack:
      for (uint8_t psn : pdu.missing) {
        if (psn >= result_packets_) continue;
        // Each missing packet goes alone: group_first_ and group_size are set to cover that one
        // packet and restored afterwards.
        const size_t saved = group_first_;
        group_first_ = psn;
        const size_t keep = group_size;
        group_size = 1;
        SendResultGroup(true);
        group_size = keep;
        group_first_ = saved;
      }
      return true;
    default:
      return true;
  }
}

int WtpTestPeer::Receive(std::vector<uint8_t>& datagram, int timeout_ms) {
  if (queue_.empty()) {
    // Sleeps for the whole timeout in real time, so test time grows with retry_ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeout_ms, 0)));
    // Time passed: a result group still unacknowledged goes again.
    if (!result_done_ && !silent) SendResultGroup(true);
    // Returns 0 when nothing is due or the resent group was dropped.
    if (queue_.empty()) return 0;
  }
  datagram = queue_.front();
  // First in, first out: datagrams leave in the order Emit queued them.
  queue_.erase(queue_.begin());
  return 1;
}

}  // namespace vadrin::test
