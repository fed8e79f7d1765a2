#pragma once
// Turning the datagrams that one discovery socket received into result
// lists, and merging the lists of all sockets of a run.

#include "io/discovery/discovery_messages.hpp"

#include <deque>
#include <string>
#include <vector>

namespace orvex {

// One datagram as a socket received it.
struct ReceivedDatagram {
  // The sender's address in dotted decimal.
  std::string sender;
  std::string text;
};

// What one socket collected from its datagrams.
struct DiscoveryCollection {
  std::vector<DiscoveredDevice> devices;
  std::vector<DiscoveredServer> servers;
};

// Reads the answers to `request` among `received` (taken in the order given,
// the newest first). Answers to other requests and other message types are
// skipped silently; a text that does not parse is logged and skipped. The
// records get the answer's source as their address: its "origin" when given,
// else the datagram's sender.
DiscoveryCollection collectDiscoveryAnswers(const DiscoveryRequest& request,
                                            const std::deque<ReceivedDatagram>& received);

// Adds one socket's collection to a run's result: the block of a loopback
// socket goes to the front, any other to the back.
void mergeDiscoveryCollection(DiscoveryCollection& run, DiscoveryCollection socket, bool loopback);

}  // namespace orvex
