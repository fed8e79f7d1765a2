#include "simserver/sim_mds.hpp"

#include "simserver/sim_awg_instruments.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::simserver {

namespace {

constexpr auto kPulsePeriod = std::chrono::milliseconds(50);
constexpr int64_t kPulseTicks = 1000;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "/dev1/raw/mds/start" -> "dev1"
std::string deviceOf(const std::string& path) {
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

int64_t integer(const SimNodeTree& tree, const std::string& path) {
  const auto v = tree.get(path);
  if (!v) return 0;
  return v->kind == SimValue::Kind::Integer ? v->i : static_cast<int64_t>(v->d);
}

// Writes only into nodes that exist, so that an instrument without the node
// stays without it.
bool put(SimNodeTree& tree, const std::string& path, int64_t value, std::vector<std::string>& changed) {
  if (!tree.assignNumber(path, static_cast<double>(value), value, true)) return false;
  changed.push_back(path);
  return true;
}

}  // namespace

void SimMds::cable(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  cables_[lowerCopy(from)] = lowerCopy(to);
}

void SimMds::setReady(const std::string& device, SimMdsReady mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  ready_[lowerCopy(device)] = mode;
}

void SimMds::setLocks(const std::string& device, bool locks) { mark(unlocked_, device, !locks); }

void SimMds::setSyncValid(const std::string& device, bool valid) { mark(invalid_, device, !valid); }

void SimMds::setMissesLinkPulse(const std::string& device, bool misses) { mark(missing_, device, misses); }

void SimMds::mark(std::set<std::string>& devices, const std::string& device, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on) {
    devices.insert(lowerCopy(device));
  } else {
    devices.erase(lowerCopy(device));
  }
}

void SimMds::setGrants(bool grants) {
  std::lock_guard<std::mutex> lock(mutex_);
  grants_ = grants;
}

std::vector<SimMds::Clock::time_point> SimMds::keepAlives(int group) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = groups_.find("/ox/mds/groups/" + std::to_string(group));
  return found == groups_.end() ? std::vector<Clock::time_point>{} : found->second.keepAlives;
}

std::vector<std::string> SimMds::afterWrite(SimNodeTree& tree, const std::string& path, int64_t value) {
  std::vector<std::string> changed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (path.rfind("/ox/mds/groups/", 0) == 0) {
    const std::string group = path.substr(0, path.rfind('/'));
    Group& g = groups_[group];
    if (endsWith(path, "/keepalive")) {
      g.lastKeepAlive = Clock::now();
      g.keepAlives.push_back(g.lastKeepAlive);
      if (grants_) {
        g.held = true;
        put(tree, group + "/locked", 1, changed);
      }
    } else if (endsWith(path, "/locked") && value == 0) {
      g.held = false;
    }
    return changed;
  }
  const std::string device = deviceOf(path);
  const std::string d = "/" + device;
  if (path == d + "/raw/mds/start") {
    const auto mode = ready_.count(device) != 0 ? ready_[device] : SimMdsReady::follows;
    int64_t ready = 0;
    if (value != 0 && mode != SimMdsReady::never) ready = mode == SimMdsReady::error ? 4 | 8 : 4;
    put(tree, d + "/raw/mds/ready", ready, changed);
    if (value == 7) {
      for (const std::string& time : tree.list("/*/status/time")) {
        const std::string other = time.substr(0, time.size() - std::string("/status/time").size());
        const int64_t loaded = std::max(integer(tree, other + "/raw/mds/timestamp"),
                                        integer(tree, other + "/raw/system/mds/timestamp"));
        if (loaded != 0) put(tree, time, loaded, changed);
      }
    }
    if (value == 15) {
      for (const std::string& trigger : tree.list("/*/raw/mds/trigger")) {
        if (missing_.count(deviceOf(trigger)) != 0) continue;
        put(tree, trigger, integer(tree, trigger) | 2, changed);
      }
    }
  } else if (path == d + "/raw/mds/trigger" && value == 1) {
    // The sender keeps nothing of what it sent; the cable's far end sees it.
    put(tree, path, 0, changed);
    const auto to = cables_.find(device);
    if (to != cables_.end()) {
      const std::string far = "/" + to->second + "/raw/mds/trigger";
      put(tree, far, integer(tree, far) | 1, changed);
    }
  } else if ((path == d + "/system/extclk" || path == d + "/system/clocks/referenceclock/source") &&
             unlocked_.count(device) != 0) {
    put(tree, path, 0, changed);
  } else if (path == d + "/raw/mds/drive") {
    loaded_.erase(device);
  } else if (path == d + "/raw/mds/timestamp") {
    loaded_.insert(device);
  } else if (path == d + "/raw/mds/enable") {
    put(tree, d + "/raw/mds/syncvalid", value == 1 && invalid_.count(device) == 0 ? 1 : 0, changed);
  } else if (path == d + "/raw/mds/dspreset" && value == 1) {
    put(tree, d + "/raw/mds/armed", 1, changed);
    put(tree, d + "/status/time", integer(tree, d + "/raw/mds/timestamp"), changed);
  } else if (path == d + "/system/syncreset" && value == 1) {
    for (const std::string& time : tree.list("/*/status/time")) {
      const std::string other = time.substr(0, time.size() - std::string("/status/time").size());
      const auto start = tree.get(other + "/system/synctime");
      const auto timebase = tree.get(other + "/system/properties/timebase");
      if (start && timebase && timebase->d > 0) {
        put(tree, time, static_cast<int64_t>(std::llround(start->d / timebase->d)), changed);
      }
    }
  }
  return changed;
}

std::vector<std::string> SimMds::tick(SimNodeTree& tree) {
  std::vector<std::string> changed;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = Clock::now();
  for (auto& [group, g] : groups_) {
    if (g.held && now - g.lastKeepAlive > lapse_) {
      g.held = false;
      put(tree, group + "/locked", 0, changed);
    }
  }
  if (now - lastPulse_ < kPulsePeriod) return changed;
  lastPulse_ = now;
  for (const std::string& drive : tree.list("/*/raw/mds/drive")) {
    const std::string d = drive.substr(0, drive.size() - std::string("/raw/mds/drive").size());
    if (integer(tree, drive) != 1 || integer(tree, d + "/raw/mds/enable") != 1 ||
        loaded_.count(d.substr(1)) != 0) {
      continue;
    }
    const std::string stamp = d + "/raw/mds/timestamp";
    put(tree, stamp, integer(tree, stamp) + kPulseTicks, changed);
  }
  return changed;
}

void addMdsDevice(SimNodeTree& tree, const std::string& device, const std::string& typeName, double timebase,
                  int64_t time) {
  const std::string d = "/" + lowerCopy(device);
  tree.addDevice(device);
  tree.setString(d + "/features/devtype", typeName);
  tree.setString(d + "/features/options", "");
  tree.setDouble(d + "/system/properties/timebase", timebase);
  addMdsNodes(tree, device, time);
}

void addMdsNodes(SimNodeTree& tree, const std::string& device, int64_t time) {
  const std::string d = "/" + lowerCopy(device);
  tree.setInteger(d + "/status/time", time);
  for (const char* leaf :
       {"/system/extclk", "/system/syncenable", "/system/syncreset", "/system/clocks/referenceclock/status",
        "/system/clocks/referenceclock/source", "/raw/system/mds/mode", "/raw/system/mds/timestamp"}) {
    tree.setInteger(d + leaf, 0);
  }
  tree.setDouble(d + "/system/synctime", 0.0);
  tree.setString(d + "/system/boardrevisions/0", "1.4");
  for (const char* leaf :
       {"start", "ready", "index", "measure", "trigdelay", "timestamp", "trigger", "enable", "source",
        "drive", "epsilonlow", "epsilonhigh", "syncvalid", "dspreset", "armed", "oscresetmask", "oscreset"}) {
    tree.setInteger(d + "/raw/mds/" + leaf, 0);
  }
}

void addMdsGroup(SimNodeTree& tree, int group, const std::string& devices, int64_t status) {
  const std::string g = "/ox/mds/groups/" + std::to_string(group);
  tree.setString(g + "/devices", devices);
  tree.setInteger(g + "/status", status);
  tree.setInteger(g + "/locked", 0);
  tree.setInteger(g + "/keepalive", 0);
}

}  // namespace orvex::simserver
