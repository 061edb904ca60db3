// The receive listener of a UCP or CIMD2 link: when the link's settings
// give a ReceivePort, the SMSC opens its own connections to that port to
// deliver messages and receipts. Each accepted connection gets a thread
// that lets the engine read and answer on it, handing what arrives to the
// engine's receive callback; such connections pass no connection name, so
// what they bring carries none.
//
// Peers are checked against the gateway's [IPRestrictions] lists (open
// when none are set); a refused peer is logged and its connection closed
// unread.
//
// Files: SMSOUT "System" lines when the listener cannot start; received
// messages become SMS-IN files through the receive callback.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace gw {

class UcpCimdEngine;

// Shared by the branch and its listener thread, so that a listener ending
// late never touches freed memory.
struct UcpCimdReceiverBlock {
  std::string connection;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
};

// Starts ThreadProcessUCPReceive / ThreadProcessCIMDReceive for the link
// (which ends at once when ReceivePort is 0). engine must outlive it.
std::shared_ptr<UcpCimdReceiverBlock> StartUcpCimdReceiver(const UcpCimdEngine& engine,
                                                           const std::string& connection);

// Asks the listener to stop and waits in 100 ms steps, at most 150, until it
// has ended.
void StopUcpCimdReceiver(UcpCimdReceiverBlock& block);

}  // namespace gw
