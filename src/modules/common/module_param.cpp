/*
 * Stores typed module parameters and carries a client's write to the module's own value and back
 * out to a later read. A numeric set passes the deprecation warning and the limits, then stores
 * the result under the shared mutex and assigns it through the optional value reference. The
 * change callback belongs to the end of that path, followed by the mark that makes the next read
 * deliver the parameter. Reads build a node from the stored value and use version counters to
 * leave out parameters that have not changed since the previous read.
 */
#include "modules/common/module_param.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_visitor.hpp"
#include "modules/common/saturating_cast.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <locale>
#include <sstream>
#include <utility>

namespace orvex {

using logging::Severity;

namespace {

// Default stream formatting keeps six significant digits, so 0.123456789 becomes "0.123457". This
// applies to log texts and also to the text a string parameter stores when it is set from a
// double.
template <class T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A format of a limits record may use fewer or more directives than the
// three arguments it is given.
template <class T>
void logClamp(const std::string& path, T requested, T bound, const char* format) {
  if (!format) {
    OX_LOG(Severity::warning) << "Module parameter " << path << " clamped from " << streamed(requested)
                              << " to " << streamed(bound);
    return;
  }
  std::string text;
  try {
    boost::format f(format);
    // Both argument-count bits are set in all_error_bits, so the exclusive or clears just these
    // two. A format with two directives then ignores the third argument, while a malformed
    // directive still throws.
    f.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    f % path % requested % bound;
    text = f.str();
  } catch (const boost::io::format_error& e) {
    // The setters clamp before they lock or store, so this exception leaves the parameter at its
    // previous value.
    OX_THROW(
        OXException(std::string("Malformed clamp message of module parameter ") + path + ": " + e.what()));
  }
  OX_LOG(Severity::warning) << text;
}

// Bounds are inclusive: with limits 0 to 10, 10 passes silently and 12 logs and returns 10. A NaN
// compares false with both bounds and is returned unchanged.
template <class T>
T clampValue(const std::string& path, T value, const ModuleParamLimits<T>& limits) {
  if (limits.min > value) {
    logClamp(path, value, limits.min, limits.belowMessage);
    return limits.min;
  }
  if (value > limits.max) {
    logClamp(path, value, limits.max, limits.aboveMessage);
    return limits.max;
  }
  return value;
}

}  // namespace

// The mutex is borrowed, not owned, so it must outlive the parameter. The leading slash added here
// matches the form normalizeModuleParamPath returns.
ModuleParam::ModuleParam(std::mutex* mutex, const std::string& name, uint32_t flags,
                         std::function<void()> onChange)
    : mutex_(mutex), path_("/" + name), flags_(flags), onChange_(std::move(onChange)) {}

void ModuleParam::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParam::runChangeCallback() {
  if (onChange_) onChange_();
}

void ModuleParam::warnIfDeprecated() const {
  if ((flags_ & kModuleParamDeprecated) == 0) return;
  OX_LOG(Severity::warning) << "Module parameter " << path_ << " is deprecated. "
                            << "See the Kelvane Programming Manual for more information.";
}

void ModuleParam::setDouble(double value) {
  warnIfDeprecated();
  setDoubleValue(value, false);
}

void ModuleParam::setInt(int64_t value) {
  warnIfDeprecated();
  setIntValue(value, false);
}

namespace {

std::atomic<uint64_t> clientSets{0};

}  // namespace

uint64_t ModuleParam::clientSetCount() noexcept { return clientSets.load(); }

// Numbers start at 1 and are shared by the parameters of the whole process; clientSetCount returns
// the last one handed out, or 0 before the first.
uint64_t ModuleParam::takeClientSetNumber() noexcept { return clientSets.fetch_add(1) + 1; }

// Delivers the parameter only if it changed since the last read. With both versions at 5, the node
// gets timestamp 6 and the read version becomes 6; the next read then finds 5 below 6 and inserts
// nothing, until a change raises the change version.
void ModuleParam::readInto(CoreNodeTree& tree) {
  if (!tracked_) return;
  const uint64_t read = readVersion_.load();
  if (changeVersion_.load() >= read) {
    auto node = makeNode();
    node->setLastTimestamp(read + 1);
    tree.getOrInsert(path_) = std::move(node);
  }
  readVersion_.fetch_add(1);
}

// The default is taken as given: it is neither clamped to the limits nor assigned through the
// value reference here.
ModuleParamDouble::ModuleParamDouble(std::mutex* mutex, const std::string& name, double defaultValue,
                                     std::unique_ptr<ModuleValueRefBase<double>> valueRef,
                                     std::function<void()> onChange, ModuleParamLimits<double> limits,
                                     uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)),
      value_(defaultValue),
      valueRef_(std::move(valueRef)),
      limits_(limits) {}

std::shared_ptr<OxNode> ModuleParamDouble::makeNode() const {
  return std::make_shared<oxData<CoreDouble>>(false, CoreDouble(value_));
}

void ModuleParamDouble::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParamDouble::setDoubleValue(double value, bool silent) {
  const double stored = clampValue(path(), value, limits_);
  // Against the requested value: a request clamped to the current value
  // still counts as a change, so the client's read shows the bound.
  const bool changed = doubleValuesDiffer(value_, value);
  bool memberChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex());
    value_ = stored;
    // A request that doubleValuesDiffer does not count as different is still stored, but the
    // referenced value is not assigned and no change is reported.
    if (!changed) return;
    // Without a value reference there is no member to compare, so the change counts as one.
    memberChanged = valueRef_ ? valueRef_->assign(value_) : true;
  }
  finishChange(memberChanged, silent);
}

void ModuleParamDouble::setIntValue(int64_t value, bool silent) {
  // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
  setDoubleValue(static_cast<double>(value), silent);
}

ModuleParamInt::ModuleParamInt(std::mutex* mutex, const std::string& name, int64_t defaultValue,
                               std::unique_ptr<ModuleValueRefBase<long long>> valueRef,
                               std::function<void()> onChange, ModuleParamLimits<long long> limits,
                               uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)),
      value_(defaultValue),
      valueRef_(std::move(valueRef)),
      limits_(limits) {}

std::shared_ptr<OxNode> ModuleParamInt::makeNode() const {
  return std::make_shared<oxData<CoreInteger>>(false, CoreInteger(value_.load()));
}

void ModuleParamInt::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void refuseNotANumber(const ModuleParam& param) {
  throwOXTypeMismatchExceptionAt(
      OXTypeMismatchException("Cannot set a NaN to a " + param.typeName() +
                              " module parameter for the node " + param.path() + "."),
      BOOST_CURRENT_LOCATION);
}

void checkFiniteForDevice(const ModuleParam& param, double value) {
  if (std::isfinite(value)) return;
  OX_THROW(OXAPIException("The module parameter " + param.path() + " is " + streamed(value) +
                          ", which is not a finite number; it is not written to the device."));
}

void ModuleParamInt::setDoubleValue(double value, bool silent) {
  // NaN has no integer counterpart, so it is refused before the conversion. The limits are applied
  // afterwards, to the converted integer.
  if (std::isnan(value)) refuseNotANumber(*this);
  setIntValue(saturatingTruncate<int64_t>(value), silent);
}

void ModuleParamInt::setIntValue(int64_t value, bool silent) {
  // Compares the request before clamping. With a maximum of 10 and a current value of 10, a
  // request for 12 goes on and is marked changed, so the client's next read shows 10.
  if (value == value_.load()) return;
  long long stored = clampValue<long long>(path(), value, limits_);
  bool memberChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex());
    value_ = stored;
    memberChanged = valueRef_ ? valueRef_->assign(stored) : true;
    value_ = stored;
  }
  // Runs after the lock is released, because a callback that locks the same non-recursive mutex
  // would otherwise deadlock.
  if (memberChanged && !silent) runChangeCallback();
  markChanged();
}

// Bypasses the limits, the value reference and the change callback; the new value only becomes
// visible to the next read.
void ModuleParamInt::updateValue(int64_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex());
    value_ = value;
  }
  markChanged();
}

ModuleParamString::ModuleParamString(std::mutex* mutex, const std::string& name, std::string defaultValue,
                                     std::unique_ptr<ModuleValueRefBase<std::string>> valueRef,
                                     std::function<void()> onChange, uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)),
      value_(std::move(defaultValue)),
      valueRef_(std::move(valueRef)) {}

std::shared_ptr<OxNode> ModuleParamString::makeNode() const {
  return std::make_shared<oxData<std::string>>(false, value_);
}

void ModuleParamString::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

void ModuleParamString::setDoubleValue(double value, bool silent) { set(streamed(value), silent); }

void ModuleParamString::setIntValue(int64_t value, bool silent) { set(streamed(value), silent); }

void ModuleParamString::set(std::string text, bool silent) {
  if (!silent) warnIfDeprecated();
  if (text == value_) return;
  finishChange(storeAndAssign(value_, std::move(text), valueRef_.get()), silent);
}

// The read-only flag is added whatever flags the caller passes, and there is no change callback.
ModuleParamCoreAdvisorWave::ModuleParamCoreAdvisorWave(std::mutex* mutex, const std::string& name,
                                                       uint32_t flags)
    : ModuleParam(mutex, name, flags | kModuleParamReadOnly, nullptr) {}

std::shared_ptr<OxNode> ModuleParamCoreAdvisorWave::makeNode() const {
  auto node = std::make_shared<oxData<CoreAdvisorWave>>(true, value_);
  node->lastChunkHeader()->setFlag(16, true);
  return node;
}

void ModuleParamCoreAdvisorWave::accept(detail::ModuleParamVisitor& visitor) { visitor.visit(*this); }

// Waves are not compared, so setting an equal one still marks a change and the next read delivers
// it again.
void ModuleParamCoreAdvisorWave::set(const CoreAdvisorWave& wave) {
  warnIfDeprecated();
  {
    std::lock_guard<std::mutex> lock(mutex());
    if (&wave != &value_) value_ = wave;
  }
  markChanged();
}

void ModuleParamFactory::addParam(const std::shared_ptr<ModuleParam>& param) {
  // readInto skips untracked parameters, so without this call the parameter would never appear in
  // a read.
  param->track();
  (*params_)[param->path()] = param;
}

// For module "scope", both "/scope/Enable" and "Enable" become "/enable", and an empty path
// becomes "/". The module name is removed before lowercasing, so it must match in case.
std::string normalizeModuleParamPath(const std::string& moduleName, const std::string& path) {
  const std::string prefix = moduleName + "/";
  std::string result = path;
  const auto at = result.find(prefix);
  if (at != std::string::npos) result.erase(at, prefix.size());
  const std::locale locale;
  for (char& c : result) c = std::tolower(c, locale);
  if (!result.empty() && result.front() == '/') return result;
  return "/" + result;
}

}  // namespace orvex
