// Test support: an in-process WAP gateway's WTP responder over a
// DatagramLink, with loss on either side. The initiator's datagrams are
// handed to it as they are sent; its answers wait in a queue that Receive
// serves. Time passes only in Receive: an empty queue waits the time asked
// (the test's timers are short), then lets the peer retransmit.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "libs/vadrin/wtp_pdu.h"
#include "libs/vadrin/wtp_session.h"

namespace vadrin::test {

class WtpTestPeer : public DatagramLink {
 public:
  using Handler = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& invoke)>;
  explicit WtpTestPeer(Handler handler) : handler_(std::move(handler)) {}

  size_t segment_size = 1400;  // of the results it sends
  size_t group_size = 4;
  bool verify_tid = false;     // answers the first invoke with a TID verification
  bool silent = false;         // a gateway that stopped answering
  std::set<size_t> drop_to_peer;    // indices of our datagrams it never sees
  std::set<size_t> drop_from_peer;  // indices of its datagrams we never see

  bool Send(const std::vector<uint8_t>& datagram) override;
  int Receive(std::vector<uint8_t>& datagram, int timeout_ms) override;

  // Every datagram on the wire, in order, with its direction (true: to the peer).
  std::vector<std::pair<bool, std::vector<uint8_t>>> wire;
  std::vector<std::vector<uint8_t>> invokes;  // whole messages it received
  int retransmissions_seen = 0;               // our packets with RID set

 private:
  void Emit(const WtpPdu& pdu);
  void SendResultGroup(bool rid);

  Handler handler_;
  std::vector<std::vector<uint8_t>> queue_;
  size_t sent_to_peer_ = 0;
  size_t sent_from_peer_ = 0;
  uint16_t tid_ = 0;
  bool verified_ = false;
  std::map<uint8_t, std::vector<uint8_t>> packets_;
  int final_psn_ = -1;
  bool answered_ = false;
  std::vector<uint8_t> result_;
  size_t result_packets_ = 0;
  size_t group_first_ = 0;  // first packet of the result group awaiting its ack
  bool result_done_ = true;
};

}  // namespace vadrin::test
