#include "simserver/sim_node_tree.hpp"

#include "simserver/sim_streams.hpp"

#include <cmath>

namespace orvex::simserver {

std::string lowerCopy(std::string text) {
  // Node paths are ASCII; a data server lowers them byte by byte, whatever
  // the locale.
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

SimNodeTree::SimNodeTree(const SimNodeTree& other) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  nodes_ = other.nodes_;
  clock_ = other.clock_;
}

SimNodeTree& SimNodeTree::operator=(const SimNodeTree& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  nodes_ = other.nodes_;
  clock_ = other.clock_;
  return *this;
}

SimNodeTree SimNodeTree::demo(const std::string& device) {
  SimNodeTree tree;
  tree.setInteger("/ox/about/revision", 230241338);
  tree.addDevice(device);
  return tree;
}

void SimNodeTree::addDevice(const std::string& device) {
  const std::string d = "/" + lowerCopy(device);
  setDouble(d + "/oscs/0/freq", 1.0e6);
  setDouble(d + "/sigouts/0/amplitudes/0", 0.5);
  setInteger(d + "/sigouts/0/on", 0);
  setInteger(d + "/demods/0/enable", 1);
  setDouble(d + "/demods/0/rate", 1674.0);
  for (const char* demod : {"/demods/0/", "/demods/1/"}) {
    setDouble(d + demod + "timeconstant", 1.0e-3);
    setInteger(d + demod + "order", 3);
  }
  setDouble(d + "/demods/1/rate", 1674.0);
  setString(d + "/features/devtype", "KT2LI");
  setString(d + "/features/serial", lowerCopy(device));
  // Seconds per tick of the clock that stamps the streams, and the fastest
  // demodulator rate: 32 ticks a sample at that rate.
  setDouble(d + "/system/properties/timebase", 1.0 / kSimClockBase);
  setDouble(d + "/system/properties/maxdemodrate", 1.875e6);
  setInteger(d + "/status/echowrite", 0);
  setInteger(d + "/status/echoread", 0);
  setComplex(d + "/qas/0/rotations/0", 1.0, 0.0);
  setVector(d + "/awgs/0/waveform/waves/0", 5, {});
  setStream(d + "/demods/0/sample", SimStream::demod);
  setStream(d + "/demods/1/sample", SimStream::demod);
  setStream(d + "/auxins/0/sample", SimStream::auxIn);
  setStream(d + "/dios/0/input", SimStream::dio);
  setStream(d + "/scopes/0/wave", SimStream::scope);
}

void SimNodeTree::setComplex(const std::string& path, double real, double imag) {
  SimValue value;
  value.kind = SimValue::Kind::Complex;
  value.d = real;
  value.imag = imag;
  put(path, std::move(value));
}

void SimNodeTree::setVector(const std::string& path, uint8_t elementType, std::vector<uint8_t> elements) {
  SimValue value;
  value.kind = SimValue::Kind::Vector;
  value.elementType = elementType;
  value.bytes = std::move(elements);
  put(path, std::move(value));
}

void SimNodeTree::setStream(const std::string& path, SimStream stream) {
  SimValue value;
  value.kind = SimValue::Kind::Stream;
  value.stream = stream;
  put(path, std::move(value));
}

void SimNodeTree::markReadOnly(const std::string& expression) {
  const std::vector<std::string> paths = list(expression);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& path : paths) nodes_[path].readOnly = true;
}

bool SimNodeTree::isReadOnly(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  return it != nodes_.end() && it->second.readOnly;
}

std::vector<std::string> SimNodeTree::devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : nodes_) {
    const std::string& path = entry.first;
    if (path.compare(0, 4, "/dev") != 0) continue;
    const std::string device = path.substr(1, path.find('/', 1) - 1);
    if (out.empty() || out.back() != device) out.push_back(device);
  }
  return out;
}

std::optional<SimValue> SimNodeTree::assignComplex(const std::string& path, double real, double imag) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end() || it->second.kind != SimValue::Kind::Complex) return std::nullopt;
  it->second.d = real;
  it->second.imag = imag;
  it->second.timestamp = nextTimestamp();
  return it->second;
}

bool SimNodeTree::assignVector(const std::string& path, uint8_t elementType, std::vector<uint8_t> v) {
  return swapVector(path, elementType, v);
}

bool SimNodeTree::swapVector(const std::string& path, uint8_t elementType, std::vector<uint8_t>& v) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end() || it->second.kind != SimValue::Kind::Vector) return false;
  it->second.elementType = elementType;
  it->second.bytes.swap(v);
  it->second.timestamp = nextTimestamp();
  return true;
}

void SimNodeTree::put(const std::string& path, SimValue value) {
  std::lock_guard<std::mutex> lock(mutex_);
  value.timestamp = nextTimestamp();
  nodes_[lowerCopy(path)] = std::move(value);
}

void SimNodeTree::setDouble(const std::string& path, double v) {
  SimValue value;
  value.kind = SimValue::Kind::Double;
  value.d = v;
  put(path, std::move(value));
}

void SimNodeTree::setInteger(const std::string& path, int64_t v) {
  SimValue value;
  value.kind = SimValue::Kind::Integer;
  value.i = v;
  put(path, std::move(value));
}

void SimNodeTree::setBytes(const std::string& path, std::vector<uint8_t> v) {
  SimValue value;
  value.kind = SimValue::Kind::Bytes;
  value.bytes = std::move(v);
  put(path, std::move(value));
}

void SimNodeTree::setString(const std::string& path, const std::string& v) {
  setBytes(path, std::vector<uint8_t>(v.begin(), v.end()));
}

std::optional<SimValue> SimNodeTree::get(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::optional<SimValue::Kind> SimNodeTree::kindOf(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end()) return std::nullopt;
  return it->second.kind;
}

std::optional<SimValue> SimNodeTree::assignNumber(const std::string& path, double d, int64_t i,
                                                  bool isInteger) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end()) return std::nullopt;
  SimValue& node = it->second;
  if (node.kind == SimValue::Kind::Double) {
    node.d = isInteger ? static_cast<double>(i) : d;
  } else if (node.kind == SimValue::Kind::Integer) {
    node.i = isInteger ? i : static_cast<int64_t>(std::llround(d));
  } else {
    return std::nullopt;
  }
  // The echo of the old server generation: what is written to echowrite
  // comes back on echoread.
  const std::string key = it->first;
  if (key.size() > 17 && key.compare(key.size() - 17, 17, "/status/echowrite") == 0) {
    const auto read = nodes_.find(key.substr(0, key.size() - 5) + "read");
    if (read != nodes_.end()) read->second.i = node.i;
  }
  clampTimeConstant(key, node);
  node.timestamp = nextTimestamp();
  return node;
}

void SimNodeTree::clampTimeConstant(const std::string& key, SimValue& node) const {
  // A demodulator's time constant stays within the range its device
  // declares; devices without one take any value.
  static const std::string kLeaf = "/timeconstant";
  if (node.kind != SimValue::Kind::Double || key.size() <= kLeaf.size() ||
      key.compare(key.size() - kLeaf.size(), kLeaf.size(), kLeaf) != 0 ||
      key.find("/demods/") == std::string::npos) {
    return;
  }
  const std::string device = key.substr(0, key.find('/', 1));
  const auto minimum = nodes_.find(device + "/system/properties/mintimeconstant");
  const auto maximum = nodes_.find(device + "/system/properties/maxtimeconstant");
  if (minimum != nodes_.end() && node.d < minimum->second.d) node.d = minimum->second.d;
  if (maximum != nodes_.end() && node.d > maximum->second.d) node.d = maximum->second.d;
}

std::optional<SimValue> SimNodeTree::assignBytes(const std::string& path, std::vector<uint8_t> v) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end() || it->second.kind != SimValue::Kind::Bytes) return std::nullopt;
  it->second.bytes = std::move(v);
  it->second.timestamp = nextTimestamp();
  return it->second;
}

namespace {

// `pattern` against the start of `path`, a "*" standing for any text within
// one level; the match must end at the end of the path or at a "/" (the
// node and everything below it).
bool matchesLevels(const char* pattern, const char* path) {
  for (; *pattern != '\0'; ++pattern, ++path) {
    if (*pattern == '*') {
      for (const char* rest = path;; ++rest) {
        if (matchesLevels(pattern + 1, rest)) return true;
        if (*rest == '\0' || *rest == '/') return false;
      }
    }
    if (*path != *pattern) return false;
  }
  return *path == '\0' || *path == '/';
}

}  // namespace

std::vector<std::string> SimNodeTree::list(const std::string& expression) const {
  const std::string expr = lowerCopy(expression);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, value] : nodes_) {
    bool match = false;
    if (expr.empty() || expr == "/") {
      match = true;
    } else if (expr.find('*') < expr.size() - 1) {
      match = matchesLevels(expr.c_str(), path.c_str());
    } else if (expr.back() == '*') {
      match = path.compare(0, expr.size() - 1, expr, 0, expr.size() - 1) == 0;
    } else {
      match = path == expr || path.compare(0, expr.size() + 1, expr + "/") == 0;
    }
    if (match) out.push_back(path);
  }
  return out;
}

}  // namespace orvex::simserver
