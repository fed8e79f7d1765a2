#pragma once
// The simulated device nodes under lower-case paths: double, integer,
// complex and byte-array (string) settings, vectors, and streaming nodes
// (demodulator, auxiliary-input and DIO samples, scope shots) whose values
// the server generates. Shared by every connection of a server, so every
// operation locks.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex::simserver {

// What a streaming node sends.
enum class SimStream {
  none,
  demod,
  auxIn,
  dio,
  scope,
  impedance,
  counter,
  treeChange,
  pwa,
  trigger,
  vector,
  trqWaveform,
  trqResultLogger,
  trqScope,
  trqDemodulator,
  pidError,  // a PID's error signal: blocks after each sync (sim_pid_loop)
  complex,   // time-stamped complex values (value type 34), a batch a record
};

struct SimValue {
  enum class Kind { Double, Integer, Bytes, Complex, Vector, Stream };
  Kind kind = Kind::Double;
  double d = 0;
  int64_t i = 0;
  double imag = 0;             // Complex: the imaginary part (d is the real part)
  std::vector<uint8_t> bytes;  // Bytes; Vector: the elements
  uint8_t elementType = 0;     // Vector
  SimStream stream = SimStream::none;
  uint64_t timestamp = 0;
  // A property of the instrument (its type, revisions, clock): clients
  // read it, and a write is refused as a device refuses it.
  bool readOnly = false;
};

class SimNodeTree {
 public:
  SimNodeTree() = default;
  SimNodeTree(const SimNodeTree& other);
  SimNodeTree& operator=(const SimNodeTree& other);

  // A small instrument with a node of each kind, the server's revision node
  // and the streaming nodes of one device.
  static SimNodeTree demo(const std::string& device = "dev8000");
  // Adds the nodes of demo() for a further device.
  void addDevice(const std::string& device);

  void setDouble(const std::string& path, double v);
  void setInteger(const std::string& path, int64_t v);
  void setBytes(const std::string& path, std::vector<uint8_t> v);
  void setString(const std::string& path, const std::string& v);
  void setComplex(const std::string& path, double real, double imag);
  void setVector(const std::string& path, uint8_t elementType, std::vector<uint8_t> elements);
  void setStream(const std::string& path, SimStream stream);
  // Marks every node that `expression` lists (list()) read-only; a later
  // set of the tree's own replaces the node and its mark.
  void markReadOnly(const std::string& expression);
  bool isReadOnly(const std::string& path) const;
  // Device names ("dev8000") that own nodes.
  std::vector<std::string> devices() const;

  std::optional<SimValue> get(const std::string& path) const;
  // The kind of a node without copying its value.
  std::optional<SimValue::Kind> kindOf(const std::string& path) const;
  // Writes into an existing node, converting numbers to the node's kind.
  // Returns the stored value; nullopt for an unknown path.
  std::optional<SimValue> assignNumber(const std::string& path, double d, int64_t i, bool isInteger);
  std::optional<SimValue> assignBytes(const std::string& path, std::vector<uint8_t> v);
  std::optional<SimValue> assignComplex(const std::string& path, double real, double imag);
  // A vector is not handed back: it may be large, and most writers only
  // need to know that it was stored.
  bool assignVector(const std::string& path, uint8_t elementType, std::vector<uint8_t> v);
  // The same, and `v` holds the node's bytes before: a writer that receives
  // the next vector into them reuses their memory, where fresh memory for
  // each upload (64 MiB for an AWG image) would cost more than the bytes'
  // transfer and set the pace of every client that uploads.
  bool swapVector(const std::string& path, uint8_t elementType, std::vector<uint8_t>& v);

  // Paths matching an expression: "" or "/" for all, a trailing "*" for a
  // prefix, otherwise the node itself and everything below it. A "*" inside
  // the expression ("/dev*/demods/0/rate") stands for any text within one
  // level.
  std::vector<std::string> list(const std::string& expression) const;

 private:
  void put(const std::string& path, SimValue value);
  // Holds a written demodulator time constant to its device's range.
  void clampTimeConstant(const std::string& key, SimValue& node) const;
  uint64_t nextTimestamp() { return ++clock_; }

  mutable std::mutex mutex_;
  std::map<std::string, SimValue> nodes_;
  uint64_t clock_ = 0;
};

std::string lowerCopy(std::string text);

}  // namespace orvex::simserver
