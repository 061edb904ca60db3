// The receive listener of a UCP or CIMD2 link: when the link's settings
// give a ReceivePort, the SMSC opens its own connections to that port to
// deliver messages and receipts. Each accepted connection gets a thread
// that lets the engine read and answer on it, handing what arrives to the
// engine's receive callback under the link's connection name, so that a
// receipt is matched with what the link stored for its message.
//
// Connections go through the gateway's shared accept loop, with its limits
// ([ORVIK] MaxConnectionsPerPort, MaxConnectionsPerAddress); an accept that
// fails (no descriptors left) is logged and tried again, so the listener
// runs until the link stops it. A connection on which the SMSC completes
// no frame for [ORVIK] ReceivePortIdleTime seconds is closed. When a
// connection ends, the engine lets the input it held for it go.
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
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace gw {

class UcpCimdEngine;

// Shared by the branch and its listener thread, so that a listener ending
// late never touches freed memory.
struct UcpCimdReceiverBlock {
  std::string connection;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  // The listening socket while the listener runs, so a stop can shut it
  // down and wake its acceptors.
  std::mutex lock;
  plat::Socket listener = plat::kInvalidSocket;
};

// Starts ThreadProcessUCPReceive / ThreadProcessCIMDReceive for the link
// (which ends at once when ReceivePort is 0). engine must outlive it.
std::shared_ptr<UcpCimdReceiverBlock> StartUcpCimdReceiver(const UcpCimdEngine& engine,
                                                           const std::string& connection);

// Asks the listener to stop (shutting its socket down) and waits in 100 ms
// steps, at most 150, until it has ended.
void StopUcpCimdReceiver(UcpCimdReceiverBlock& block);

}  // namespace gw
