#pragma once
// The server side of multi-device synchronisation: the group lock that every
// connection shares, and the per-device nodes that the procedures of the
// instrument families write and read, with the answers the instruments give.
//
// Group lock: a write to ".../keepalive" makes ".../locked" 1, a write of 0
// to ".../locked" releases the group, and a group whose keep-alives stop for
// longer than the lapse is released as well. The same for every connection:
// the server does not tell who holds a group.
//
// Devices: "raw/mds/ready" follows the start writes (4 for every non-zero
// start value, 0 for start 0); a trigger sent from a device arrives at the
// device its cable leads to; the first device's drive streams a pulse on
// "raw/mds/timestamp" until "raw/mds/dspreset" arms the devices. The clocks
// ("status/time") take the loaded start: on "system/syncreset" 1 every
// device's "system/synctime"; on start 7 (the first device's last command)
// every device's loaded timestamp; on "raw/mds/dspreset" 1 the device's
// "raw/mds/timestamp".

#include "simserver/sim_node_tree.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace orvex::simserver {

enum class SimMdsReady {
  follows,  // ready 4 after every non-zero start value
  never,    // ready stays 0
  error,    // ready 4 with the error bit 8
};

class SimMds {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SimMds(std::chrono::milliseconds lockLapse = std::chrono::milliseconds(3500))
      : lapse_(lockLapse) {}

  // A trigger sent from `from` arrives at `to`.
  void cable(const std::string& from, const std::string& to);
  void setReady(const std::string& device, SimMdsReady mode);
  // A device that does not lock keeps "system/extclk" and
  // "system/clocks/referenceclock/source" at 0 whatever is written.
  void setLocks(const std::string& device, bool locks);
  // "raw/mds/syncvalid" turns 1 when the device is enabled, unless not.
  void setSyncValid(const std::string& device, bool valid);
  // The oscillator-linking pulse (start 15 on a device) reaches every
  // device with a trigger node but these.
  void setMissesLinkPulse(const std::string& device, bool misses);

  // A server that never grants a group: keep-alives leave "locked" at 0.
  void setGrants(bool grants);

  // When "keepalive" of the group was written, in order.
  std::vector<Clock::time_point> keepAlives(int group) const;

  // Server hooks: after a numeric write reached the tree, and on every pass
  // of a connection's loop. Both return the paths they changed.
  std::vector<std::string> afterWrite(SimNodeTree& tree, const std::string& path, int64_t value);
  std::vector<std::string> tick(SimNodeTree& tree);

 private:
  struct Group {
    Clock::time_point lastKeepAlive;
    bool held = false;
    std::vector<Clock::time_point> keepAlives;
  };

  void mark(std::set<std::string>& devices, const std::string& device, bool on);

  mutable std::mutex mutex_;
  std::chrono::milliseconds lapse_;
  bool grants_ = true;
  std::map<std::string, std::string> cables_;
  std::map<std::string, SimMdsReady> ready_;
  std::set<std::string> unlocked_;
  std::set<std::string> invalid_;
  std::set<std::string> missing_;
  // Devices whose timestamp the client loaded since their drive was set.
  std::set<std::string> loaded_;
  std::map<std::string, Group> groups_;  // by group path "/ox/mds/groups/N"
  Clock::time_point lastPulse_{};
};

// The nodes of one instrument that the synchronisation procedures use, with
// its type (for example "VRXLI", "PXAWG8") and clock: timebase seconds per
// tick and "status/time" in ticks.
void addMdsDevice(SimNodeTree& tree, const std::string& device, const std::string& typeName,
                  double timebase = 1.0 / 60e6, int64_t time = 0);
// The same nodes for an instrument that has its type and time base already:
// "status/time", the clock and sync nodes below "system" and "raw/mds".
void addMdsNodes(SimNodeTree& tree, const std::string& device, int64_t time = 0);

}  // namespace orvex::simserver
