#pragma once
// A child sweeper for the compensation step tests: it records the settings
// and subscriptions it gets, finishes a sweep after a number of progress
// polls (or never), and answers the read with sweep results of a load
// given as impedance, voltage and current over frequency on the grid it was
// set up for.

#include "modules/sweeper/sweeper.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex::impedance::test {

class ScriptedSweeper : public detail::NullSweeper {
 public:
  using Curve = std::function<std::complex<double>(double frequency)>;

  explicit ScriptedSweeper(std::shared_ptr<threading::ExceptionHandler> handler)
      : NullSweeper("sweep", std::move(handler)) {}

  // What the sweeps measure.
  Curve impedance = [](double) { return std::complex<double>(0.0, 0.0); };
  Curve voltage = [](double) { return std::complex<double>(0.1, 0.0); };
  Curve current = [](double) { return std::complex<double>(1e-3, 0.0); };
  uint64_t flagsWord = 0;
  // Progress polls until a sweep finishes; negative: never.
  int pollsToFinish = 2;
  // Points of the results; 0: the sample count set.
  size_t points = 0;
  // Result nodes left out, and signals left out of the impedance wave.
  std::set<std::string> missingNodes;
  std::set<std::string> missingSignals;
  // Called on every execute and every progress poll.
  std::function<void(ScriptedSweeper&)> onExecute;
  std::function<void(ScriptedSweeper&, int poll)> onPoll;
  // The loop thread throws on its next pass.
  std::atomic<bool> failLoop{false};
  // Reads finished once its loop thread threw, as a module does.
  std::atomic<bool> finishedAfterFailure{false};

  // "path=value" of every set, in order; subscriptions in order.
  std::vector<std::string> sets;
  std::vector<std::string> subscriptions;
  int executes = 0;

  double number(const std::string& path) const {
    const auto found = values_.find(path);
    return found == values_.end() ? NAN : found->second;
  }
  std::vector<double> grid() const {
    const size_t n = points ? points : static_cast<size_t>(number("sweep/samplecount"));
    const double a = number("sweep/start");
    const double b = number("sweep/stop");
    std::vector<double> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = n == 1 ? a : a * std::pow(b / a, double(i) / double(n - 1));
    return g;
  }

 protected:
  using NullSweeper::doSet;
  void onStart() override {}
  void run() override {
    if (failLoop) OX_THROW(OXException("scripted sweeper failure"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  void doExecute() override {
    ++executes;
    finished_ = false;
    polls_ = 0;
    if (onExecute) onExecute(*this);
  }
  bool doFinished() override { return finished_ || (finishedAfterFailure && threw()); }
  double doProgress() override {
    ++polls_;
    if (onPoll) onPoll(*this, polls_);
    if (pollsToFinish >= 0 && polls_ >= pollsToFinish) finished_ = true;
    return pollsToFinish > 0 ? std::min(1.0, double(polls_) / pollsToFinish) : 0.0;
  }
  void doSubscribe(const std::string& path) override { subscriptions.push_back(path); }
  void doSet(const std::string& path, const std::string& value) override {
    sets.push_back(path + "=" + value);
  }
  void doSet(const std::string& path, int64_t value) override { record(path, static_cast<double>(value)); }
  void doSet(const std::string& path, double value) override { record(path, value); }
  void doReadInto(CoreNodeTree& tree) override {
    const std::string device = deviceName();
    const std::vector<double> g = grid();
    const auto node = [&](const std::string& path, uint32_t format, const Curve& curve, const char* re,
                          const char* im) {
      if (missingNodes.count(path)) return;
      CoreSweeperWave wave(format, g.size(), 0, 0, 0);
      wave.doubleSignals["grid"] = g;
      for (size_t i = 0; i < g.size(); ++i) {
        const std::complex<double> v = curve(g[i]);
        wave.doubleSignals[re][i] = v.real();
        wave.doubleSignals[im][i] = v.imag();
      }
      if (format == 2) wave.uint64Signals["flags"].assign(g.size(), flagsWord);
      for (const std::string& name : missingSignals) {
        wave.doubleSignals.erase(name);
        wave.uint64Signals.erase(name);
      }
      tree.insert(path, std::make_shared<oxData<CoreSweeperWave>>(true, wave));
    };
    node(device + "/imps/0/sample", 2, impedance, "realz", "imagz");
    node(device + "/demods/" + demod("v") + "/sample", 4, voltage, "x", "y");
    node(device + "/demods/" + demod("c") + "/sample", 4, current, "x", "y");
  }

 public:
  // Which demodulator numbers the subscriptions name ("v" the second, "c"
  // the third subscription).
  std::string demod(const char* which) const {
    const size_t k = which[0] == 'v' ? 1 : 2;
    if (subscriptions.size() <= k) return "?";
    const std::string& p = subscriptions[k];
    const size_t at = p.find("/demods/") + 8;
    return p.substr(at, p.find('/', at) - at);
  }
  std::string deviceName() const {
    for (const std::string& s : sets) {
      if (s.rfind("sweep/device=", 0) == 0) return "/" + s.substr(13);
    }
    return "/?";
  }

 private:
  void record(const std::string& path, double value) {
    std::ostringstream os;
    os << path << "=" << value;
    sets.push_back(os.str());
    values_[path] = value;
  }
  std::map<std::string, double> values_;
  bool finished_ = true;
  int polls_ = 0;
};

}  // namespace orvex::impedance::test
