#include "simserver/sim_node_tree.hpp"

#include <cctype>
#include <cmath>

namespace orvex::simserver {

std::string lowerCopy(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

SimNodeTree SimNodeTree::demo() {
  SimNodeTree tree;
  tree.setDouble("/dev8000/oscs/0/freq", 1.0e6);
  tree.setDouble("/dev8000/sigouts/0/amplitudes/0", 0.5);
  tree.setInteger("/dev8000/sigouts/0/on", 0);
  tree.setInteger("/dev8000/demods/0/enable", 1);
  tree.setString("/dev8000/features/devtype", "KT2LI");
  tree.setString("/dev8000/features/serial", "dev8000");
  tree.setInteger("/ox/about/revision", 230241338);
  return tree;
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

std::optional<SimValue> SimNodeTree::assignNumber(const std::string& path, double d, int64_t i, bool isInteger) {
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
  node.timestamp = nextTimestamp();
  return node;
}

std::optional<SimValue> SimNodeTree::assignBytes(const std::string& path, std::vector<uint8_t> v) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = nodes_.find(lowerCopy(path));
  if (it == nodes_.end() || it->second.kind != SimValue::Kind::Bytes) return std::nullopt;
  it->second.bytes = std::move(v);
  it->second.timestamp = nextTimestamp();
  return it->second;
}

std::vector<std::string> SimNodeTree::list(const std::string& expression) const {
  const std::string expr = lowerCopy(expression);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [path, value] : nodes_) {
    bool match = false;
    if (expr.empty() || expr == "/") {
      match = true;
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
