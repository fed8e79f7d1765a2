#pragma once
// The parameters of a module: a value with the rules that apply when it is
// set (limits with clamping, read-only and deprecation marks), a binding to
// the module member that the module's code reads, a change callback, and the
// two counters that report what changed since a client last read the module,
// without copying values around.
//
// Values are stored under the module's parameter mutex, which the module
// also holds while it walks its parameter map to build nodes; makeNode and
// the accessors take no lock. Sets run on the module thread; change
// callbacks run with the mutex released, so they may read and set other
// parameters.

#include "modules/common/module_value_ref.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace orvex {

namespace detail {
class ModuleParamVisitor;
}

enum ModuleParamFlags : uint32_t {
  kModuleParamDefault = 1,
  kModuleParamReadOnly = 2,
  kModuleParamDeprecated = 4,
};

class ModuleParam {
 public:
  ModuleParam(std::mutex* mutex, const std::string& name, uint32_t flags, std::function<void()> onChange);
  virtual ~ModuleParam() = default;
  ModuleParam(const ModuleParam&) = delete;
  ModuleParam& operator=(const ModuleParam&) = delete;

  // A new node holding the current value as one sample. Takes no lock: the
  // caller holds the parameter mutex.
  virtual std::shared_ptr<OxNode> makeNode() const = 0;
  virtual std::string typeName() const = 0;
  virtual void accept(detail::ModuleParamVisitor& visitor);
  virtual void setDoubleValue(double value, bool silent) = 0;
  virtual void setIntValue(int64_t value, bool silent) = 0;

  const std::string& path() const noexcept { return path_; }
  uint32_t flags() const noexcept { return flags_; }
  bool isReadOnly() const noexcept { return (flags_ & kModuleParamReadOnly) != 0; }
  void track() noexcept { tracked_ = true; }
  void untrack() noexcept { tracked_ = false; }
  bool isTracked() const noexcept { return tracked_; }
  bool hasUnreadChange() const noexcept { return changeVersion_ >= readVersion_; }
  void markChanged() noexcept { changeVersion_.store(readVersion_.load()); }
  void runChangeCallback();
  void warnIfDeprecated() const;

  // Public sets: the deprecation warning, then a set that is not silent.
  void setDouble(double value);
  void setInt(int64_t value);

  // The change report of a client's read: a tracked parameter that changed
  // since the last read puts its node into `tree`, stamped with the read
  // counter; every tracked parameter advances the counter. The caller holds
  // the parameter mutex.
  void readInto(CoreNodeTree& tree);

  // Clients' sets in the order the module thread applied them: each takes
  // the next number of one count of the process (takeClientSetNumber) and
  // the parameter keeps the number of the last one (noteClientSet). A
  // module that computes from a copy of its parameters over several steps,
  // taking clients' sets meanwhile, reads clientSetCount() with the copy;
  // before it writes a result into one of those parameters it asks
  // setByClientSince(count): a value a client set after the copy is newer
  // than the result and stays.
  static uint64_t clientSetCount() noexcept;
  static uint64_t takeClientSetNumber() noexcept;
  void noteClientSet(uint64_t number) noexcept { lastClientSet_.store(number); }
  bool setByClientSince(uint64_t count) const noexcept { return lastClientSet_.load() > count; }

 protected:
  std::mutex& mutex() const noexcept { return *mutex_; }
  // Under the parameter mutex: `value` into `stored`, then the member from
  // it; whether the member changed (always, for a parameter without one).
  template <class V, class Ref>
  bool storeAndAssign(V& stored, V value, Ref* valueRef) {
    std::lock_guard<std::mutex> lock(*mutex_);
    stored = std::move(value);
    return valueRef ? valueRef->assign(stored) : true;
  }
  // The end of a set that changed the value.
  void finishChange(bool memberChanged, bool silent) {
    markChanged();
    if (memberChanged && !silent) runChangeCallback();
  }

 private:
  std::mutex* mutex_;
  std::string path_;
  uint32_t flags_;
  std::atomic<bool> tracked_{false};
  std::atomic<uint64_t> changeVersion_{0};
  std::atomic<uint64_t> readVersion_{0};
  std::atomic<uint64_t> lastClientSet_{0};
  std::function<void()> onChange_;
};

// Bounds of a numeric parameter and the printf-like formats of the clamp
// warning (path, requested value, bound); null formats take the default.
template <class T>
struct ModuleParamLimits {
  T min;
  T max;
  const char* belowMessage = nullptr;
  const char* aboveMessage = nullptr;
};

class ModuleParamDouble : public ModuleParam {
 public:
  ModuleParamDouble(std::mutex* mutex, const std::string& name, double defaultValue,
                    std::unique_ptr<ModuleValueRefBase<double>> valueRef, std::function<void()> onChange,
                    ModuleParamLimits<double> limits, uint32_t flags);

  std::shared_ptr<OxNode> makeNode() const override;
  std::string typeName() const override { return "Double"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  // NaN is stored as it is, a client's too: it passes both bounds, and
  // some modules give it a meaning of their own.
  void setDoubleValue(double value, bool silent) override;
  void setIntValue(int64_t value, bool silent) override;

  double value() const noexcept { return value_; }
  void setSilently(double value) { setDoubleValue(value, true); }

 private:
  double value_;
  std::unique_ptr<ModuleValueRefBase<double>> valueRef_;
  ModuleParamLimits<double> limits_;
};

class ModuleParamInt : public ModuleParam {
 public:
  ModuleParamInt(std::mutex* mutex, const std::string& name, int64_t defaultValue,
                 std::unique_ptr<ModuleValueRefBase<long long>> valueRef, std::function<void()> onChange,
                 ModuleParamLimits<long long> limits, uint32_t flags);

  std::shared_ptr<OxNode> makeNode() const override;
  std::string typeName() const override { return "Integer (64 bit)"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  // The integer part, saturated to the 64-bit range; NaN has none and is
  // refused with OXTypeMismatchException, the parameter unchanged.
  void setDoubleValue(double value, bool silent) override;
  void setIntValue(int64_t value, bool silent) override;

  int64_t value() const noexcept { return value_; }
  double valueAsDouble() const noexcept { return static_cast<double>(value_.load()); }
  void setSilently(int64_t value) { setIntValue(value, true); }
  // For the module's own results: stored as it is, no limits, no member, no
  // callback; may be called from a client's thread.
  void updateValue(int64_t value);

 private:
  // Atomic: updateValue may write it from a client's thread while the
  // module thread compares against it.
  std::atomic<int64_t> value_;
  std::unique_ptr<ModuleValueRefBase<long long>> valueRef_;
  ModuleParamLimits<long long> limits_;
};

class ModuleParamString : public ModuleParam {
 public:
  ModuleParamString(std::mutex* mutex, const std::string& name, std::string defaultValue,
                    std::unique_ptr<ModuleValueRefBase<std::string>> valueRef, std::function<void()> onChange,
                    uint32_t flags);

  std::shared_ptr<OxNode> makeNode() const override;
  std::string typeName() const override { return "String"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  // The number as a default-formatted stream writes it.
  void setDoubleValue(double value, bool silent) override;
  void setIntValue(int64_t value, bool silent) override;

  std::string value() const { return value_; }
  void set(std::string text, bool silent = false);

 private:
  std::string value_;
  std::unique_ptr<ModuleValueRefBase<std::string>> valueRef_;
};

// Written only by its own module; always read-only to clients.
class ModuleParamCoreAdvisorWave : public ModuleParam {
 public:
  ModuleParamCoreAdvisorWave(std::mutex* mutex, const std::string& name, uint32_t flags);

  std::shared_ptr<OxNode> makeNode() const override;
  std::string typeName() const override { return "OXAdvisorWave"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  void setDoubleValue(double /*value*/, bool /*silent*/) override {}
  void setIntValue(int64_t /*value*/, bool /*silent*/) override {}

  const CoreAdvisorWave& value() const noexcept { return value_; }
  void set(const CoreAdvisorWave& wave);

 private:
  CoreAdvisorWave value_;
};

// OXTypeMismatchException "Cannot set a NaN to a <type> module parameter for
// the node <path>.": an integer parameter has no NaN to take.
[[noreturn]] void refuseNotANumber(const ModuleParam& param);

// OXAPIException "The module parameter <path> is <value>, which is not a
// finite number; it is not written to the device." when `value`, the value
// of `param` or one made from it, is NaN or infinite. A double parameter
// keeps whatever a client sets, so a module checks at the write, before it
// writes anything of the transfer.
void checkFiniteForDevice(const ModuleParam& param, double value);

using ModuleParamMap = std::map<std::string, std::shared_ptr<ModuleParam>>;

// How a module's constructor registers its parameters: the map and the
// parameter mutex both belong to the module.
class ModuleParamFactory {
 public:
  ModuleParamFactory(ModuleParamMap* params, std::mutex* mutex) : params_(params), mutex_(mutex) {}

  std::mutex* mutex() const noexcept { return mutex_; }
  // Tracks the parameter and puts it under its path, replacing a parameter
  // registered there before. No lock: the module thread does not run yet.
  void addParam(const std::shared_ptr<ModuleParam>& param);

  // Makes a parameter of class P with the module's mutex in front of `args`
  // and registers it.
  template <class P, class... Args>
  std::shared_ptr<P> make(Args&&... args) {
    auto param = std::make_shared<P>(mutex_, std::forward<Args>(args)...);
    addParam(param);
    return param;
  }

 private:
  ModuleParamMap* params_;
  std::mutex* mutex_;
};

// The key a client's path denotes in a module named `moduleName`: the first
// occurrence of the name followed by "/" removed, lower-cased, with a
// leading "/".
std::string normalizeModuleParamPath(const std::string& moduleName, const std::string& path);

}  // namespace orvex
