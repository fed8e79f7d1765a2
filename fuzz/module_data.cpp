// Device data into running modules: the data acquisition, recorder, scope,
// zoom-FFT, sweeper, impedance, PID and PLL modules, each on a session over
// the scripted connection, set up, executed and then handed events as a
// data server might send them, or break them: time stamps anywhere in 64
// bits, NaN and infinities, no records, counts beyond the value area, fewer
// bytes than the count needs, and every value kind on every path a module
// watches.
//
// The module runs on its own thread as it does for a client. Every run step
// is held to kStepLimit (a watchdog aborts naming the module), the module
// must take its events and answer progress, finished, read and finish, and
// once stopped its thread, and every thread it started, must end within
// kEndLimit: a loop without end or a thread left behind fails the input. A
// failure of the module thread may only be of the library's family.
//
// Input: a byte that picks the module and one that picks its set-up
// variant, then events (at most kMaxEvents), each: a byte for the path
// (among those the module watches), one for the value kind, one for the
// count (none, one, a byte or a word of records, as many as the value area
// holds, one more, or 2^32 - 1), the first time stamp and the step between
// records (u64 each), a byte that puts NaN, an infinity, zero or the largest
// double into every value field (or leaves the pattern), and a byte string
// (u8 length) that fills the records, the time stamps set over it.

#include "modules/common/basic_core_module.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "modules/pll-advisor/pll_advisor.hpp"
#include "modules/recorder/recorder_module.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/zoom-fft/zoom_fft_module.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "support/scripted_connection.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvex::fuzz::FuzzInput;
using orvex::testing::Script;
using orvex::testing::ScriptedEvent;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxEvents = 48;
constexpr auto kStepLimit = 2s;
constexpr auto kEndLimit = 2s;
// Long enough for the modules that cut once per buffer period (0.1 s at
// the shortest) to cut at least once after the last event.
constexpr auto kRunOn = 250ms;

// --- The step watchdog ---

std::atomic<int64_t> stepStarted{0};  // steady-clock ns; 0 between steps
std::atomic<const char*> stepModule{""};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

[[noreturn]] void failRun(const char* what, const char* module) {
  std::fprintf(stderr, "module_data: %s of the %s module\n", what, module);
  std::abort();
}

// One thread for the process: a step that outlasts the limit is a loop
// without end, however it came about.
void startWatchdog() {
  static std::thread watchdog([] {
    for (;;) {
      std::this_thread::sleep_for(50ms);
      const int64_t started = stepStarted.load();
      if (started != 0 && nowNs() - started > std::chrono::nanoseconds(kStepLimit).count())
        failRun("a run step without end", stepModule.load());
    }
  });
  static const bool detached = (watchdog.detach(), true);
  (void)detached;
}

// The module with every run step timed.
template <class Module>
class Watched final : public Module {
 public:
  using Module::Module;

 protected:
  void run() override {
    stepModule = this->name().c_str();
    stepStarted = nowNs();
    // Cleared however the step ends: a failing step ends the thread.
    struct Ended {
      ~Ended() { stepStarted = 0; }
    } ended;
    Module::run();
  }
};

// --- What a module watches and how it is set up ---

// The modules' folder, one per fuzzing process.
std::string folder() { return orvex::fuzz::scratchFolder("module_data"); }

constexpr const char* kDevice = "dev8";

struct Profile {
  const char* name;
  std::function<std::shared_ptr<orvex::CoreModule>(std::shared_ptr<orvex::threading::ExceptionHandler>,
                                                   orvex::ClientSession&, const std::string&)>
      make;
  // Sets and subscriptions for a variant byte.
  std::function<void(orvex::CoreModule&, uint8_t)> setUp;
  std::vector<const char*> paths;
  // Whether the module polls its session in every step, and so takes every
  // event; the advisors and the impedance module poll only for a task.
  bool takesEvents = true;
};

void set(orvex::CoreModule& m, const std::string& path, int64_t value) {
  orvex::fuzz::refusedOrDone([&] { m.setInt(path, value); });
}
void set(orvex::CoreModule& m, const std::string& path, double value) {
  orvex::fuzz::refusedOrDone([&] { m.setDouble(path, value); });
}
void set(orvex::CoreModule& m, const std::string& path, const char* value) {
  orvex::fuzz::refusedOrDone([&] { m.setString(path, value); });
}
void subscribe(orvex::CoreModule& m, const std::string& path) {
  orvex::fuzz::refusedOrDone([&] { m.subscribe(path); });
}

// A few durations, to pick from by bits of the variant.
double durationOf(uint8_t bits) {
  static const double kDurations[] = {1e-4, 1e-3, 0.01, 0.05};
  return kDurations[bits & 3];
}

template <class Module, class... Extra>
std::function<std::shared_ptr<orvex::CoreModule>(std::shared_ptr<orvex::threading::ExceptionHandler>,
                                                 orvex::ClientSession&, const std::string&)>
maker(Extra... extra) {
  return [=](std::shared_ptr<orvex::threading::ExceptionHandler> handler, orvex::ClientSession& session,
             const std::string& folder) {
    return orvex::makeShared<Watched<Module>>(std::move(handler), session, folder, "", extra...);
  };
}

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = {
      {"dataAcquisitionModule",
       maker<orvex::DataAcquisitionModule>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "type", int64_t{v % 9});
         set(m, "grid/mode", int64_t{(v >> 4) % 3 == 0 ? 1 : (v >> 4) % 3 == 1 ? 2 : 4});
         set(m, "grid/cols", int64_t{2 + (v >> 2) % 30});
         set(m, "grid/rows", int64_t{1 + (v >> 6)});
         set(m, "duration", durationOf(v >> 3));
         set(m, "refreshrate", 200.0);
         set(m, "endless", int64_t{1});
         set(m, "holdoff/time", 0.0);
         set(m, "triggernode", "/dev8/demods/0/sample.x");
         if ((v & 0x80) != 0) set(m, "spectrum/enable", int64_t{1});
         subscribe(m, "/dev8/demods/0/sample.x");
         subscribe(m, "/dev8/demods/1/sample.r");
         subscribe(m, "/dev8/auxins/0/sample.auxin0");
         subscribe(m, "/dev8/pids/0/stream/value");
       },
       {"/dev8/demods/0/sample", "/dev8/demods/1/sample", "/dev8/auxins/0/sample",
        "/dev8/pids/0/stream/value", "/dev8/demods/0/rate", "/dev8/demods/0/timeconstant",
        "/dev8/demods/0/order", "/dev8/trigger/lowpass", "/dev8/dios/0/input"}},
      {"trigger",
       maker<orvex::RecorderModule>(uint32_t{1}, 0.0),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "buffersize", 0.1);
         set(m, "0/type", int64_t{v % 9});
         set(m, "0/grid/mode", int64_t{(v >> 4) % 3});
         set(m, "0/grid/cols", int64_t{1 + (v >> 2) % 30});
         set(m, "0/grid/rows", int64_t{1 + (v >> 6)});
         set(m, "0/duration", durationOf(v >> 3));
         set(m, "0/holdoff/time", 0.0);
         set(m, "endless", int64_t{1});
         set(m, "0/triggernode", "/dev8/demods/0/sample.x");
         subscribe(m, "/dev8/demods/0/sample");
         subscribe(m, "/dev8/auxins/0/sample");
         subscribe(m, "/dev8/dios/0/input");
       },
       {"/dev8/demods/0/sample", "/dev8/auxins/0/sample", "/dev8/dios/0/input", "/dev8/demods/1/sample",
        "/dev8/trigger/0/lowpass", "/dev8/cnts/0/sample"}},
      {"scopeModule",
       maker<orvex::ScopeModule>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "mode", int64_t{v % 4});
         set(m, "averager/weight", int64_t{1 + (v >> 2) % 4});
         subscribe(m, "/dev8/scopes/0/wave");
       },
       {"/dev8/scopes/0/wave", "/dev8/scopes/1/wave", "/dev8/status/time"}},
      {"zoomFFT",
       maker<orvex::ZoomFFTModule>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "bit", int64_t{v % 12});
         set(m, "mode", int64_t{(v >> 4) % 5});
         set(m, "endless", int64_t{1});
         subscribe(m, "/dev8/demods/0/sample");
       },
       {"/dev8/demods/0/sample", "/dev8/demods/0/rate", "/dev8/demods/0/timeconstant",
        "/dev8/demods/0/order"}},
      {"sweep",
       [](std::shared_ptr<orvex::threading::ExceptionHandler> handler, orvex::ClientSession& session,
          const std::string& folder) {
         return orvex::makeShared<Watched<orvex::detail::GeneralSweeper>>("sweep", std::move(handler),
                                                                          session, folder, "");
       },
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "gridnode", (v & 1) != 0 ? "oscs/0/freq" : "auxouts/0/offset");
         set(m, "start", 1000.0);
         set(m, "stop", 2000.0);
         set(m, "samplecount", int64_t{1 + (v >> 1) % 8});
         set(m, "settling/time", 0.0);
         set(m, "averaging/tc", 0.0);
         set(m, "averaging/time", 0.0);
         set(m, "averaging/sample", int64_t{1 + (v >> 4)});
         set(m, "endless", int64_t{1});
         subscribe(m, "/dev8/demods/0/sample");
       },
       {"/dev8/demods/0/sample", "/dev8/demods/0/order", "/dev8/oscs/0/freq", "/dev8/auxouts/0/offset"}},
      {"impedanceModule",
       maker<orvex::ImpedanceModule>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "mode", int64_t{v % 6});
         // Saving the user compensation reads it from the device block by
         // block, from the events on its data node.
         if ((v & 0x40) != 0) {
           set(m, "path", folder().c_str());
           set(m, "filename", "fuzz");
           set(m, "save", int64_t{1});
         }
       },
       {"/dev8/imps/0/sample", "/dev8/system/impedance/calib/user/data", "/dev8/imps/0/freq"},
       false},
      {"pidAdvisor",
       maker<orvex::PidAdvisor>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "device", kDevice);
         set(m, "dut/source", int64_t{v % 7});
         set(m, "pid/mode", int64_t{1 + (v >> 3) % 15});
         // The fit of the gains is the longest computation of all.
         if ((v & 0x80) != 0) set(m, "calculate", int64_t{1});
         set(m, "response", int64_t{1});
       },
       {"/dev8/pids/0/stream/error", "/dev8/pids/0/value"},
       false},
      {"pllAdvisor",
       maker<orvex::PllAdvisor>(),
       [](orvex::CoreModule& m, uint8_t v) {
         set(m, "mode", int64_t{v % 3});
         set(m, "order", int64_t{1 + (v >> 2) % 8});
         set(m, "calculate", int64_t{1});
       },
       {"/dev8/pids/0/stream/error"},
       false},
  };
  return all;
}

// A script that answers whatever a module's set-up reads: a VRX lock-in
// with every node at a modest value.
std::shared_ptr<Script> scriptFor() {
  auto script = std::make_shared<Script>();
  script->integers["/ox/about/revision"] = 230241338;
  script->bytes["/dev8/features/devtype"] = "VRXLI";
  script->bytes["/dev8/features/options"] = "";
  script->doubles["/dev8/system/properties/timebase"] = 1.0 / 60e6;
  script->anyDouble = 1.0;
  script->anyInteger = 1;
  script->anyBytes = "";
  script->listPathsAsThemselves = true;
  script->longestEmptyPoll = 1ms;
  return script;
}

// --- The events ---

// The value kinds, with the size of their records (0 for the kinds whose
// value area holds one structure of its own).
struct Kind {
  uint32_t valueType;
  std::size_t recordSize;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {0, 0},
      {1, sizeof(double)},
      {2, sizeof(int64_t)},
      {3, sizeof(orvex::CoreDemodSample)},
      {4, 0},
      {5, sizeof(orvex::CoreAuxInSample)},
      {6, sizeof(orvex::CoreDioSample)},
      {7, 1},
      {8, 0},
      {32, sizeof(orvex::CoreDouble)},
      {33, sizeof(orvex::CoreInteger)},
      {34, sizeof(orvex::CoreComplex)},
      {35, 0},
      {36, 0},
      {38, 1},
      {46, sizeof(orvex::CoreCounterSample)},
      {47, sizeof(orvex::CoreTriggerSample)},
      {67, 0},
      {68, sizeof(orvex::CoreImpedanceSample)},
      {69, 0},
      {70, 0},
      {71, 0},
      {72, 0},
      {99, 0},
  };
  return all;
}

uint32_t countOf(FuzzInput& input, std::size_t recordSize) {
  const std::size_t size = std::max<std::size_t>(recordSize, 1);
  switch (input.u8() % 8) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return input.u8();
    case 3:
      return input.u16();
    case 4:
      return static_cast<uint32_t>(OX_EVENT_DATA_SIZE / size);
    case 5:
      return static_cast<uint32_t>(OX_EVENT_DATA_SIZE / size + 1);
    case 6:
      return std::numeric_limits<uint32_t>::max();
    default:
      return 2;
  }
}

double specialDouble(uint8_t choice) {
  switch (choice % 6) {
    case 1:
      return std::numeric_limits<double>::quiet_NaN();
    case 2:
      return std::numeric_limits<double>::infinity();
    case 3:
      return -std::numeric_limits<double>::infinity();
    case 4:
      return 0.0;
    default:
      return std::numeric_limits<double>::max();
  }
}

ScriptedEvent eventFrom(FuzzInput& input, const Profile& profile) {
  ScriptedEvent event;
  event.path = profile.paths[input.u8() % profile.paths.size()];
  const Kind kind = kinds()[input.u8() % kinds().size()];
  event.valueType = kind.valueType;
  event.count = countOf(input, kind.recordSize);
  const uint64_t first = input.u64();
  const uint64_t step = input.u64();
  const uint8_t special = input.u8();
  const std::string pattern = input.take(input.u8());
  // Short data: the bytes stop where the records the count names would end
  // or at the value area, whichever comes first, and at 64 KiB, so that a
  // count beyond the area reaches the module with fewer bytes than it says.
  const std::size_t records =
      kind.recordSize == 0 ? 0 : std::min<std::size_t>(event.count, 65536 / kind.recordSize);
  const std::size_t bytes =
      kind.recordSize == 0 ? std::min<std::size_t>(pattern.size() * 8, 65536) : records * kind.recordSize;
  event.data.resize(bytes);
  for (std::size_t i = 0; i < bytes && !pattern.empty(); ++i)
    event.data[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  for (std::size_t r = 0; r < records; ++r) {
    uint8_t* record = event.data.data() + r * kind.recordSize;
    if (special % 7 != 0) {
      const double value = specialDouble(special);
      for (std::size_t at = 8; at + 8 <= kind.recordSize; at += 8) std::memcpy(record + at, &value, 8);
    }
    if (kind.recordSize >= 8) {
      const uint64_t stamp = first + r * step;
      std::memcpy(record, &stamp, 8);
    }
  }
  return event;
}

// --- One run ---

template <class Done>
bool waitUntil(Done done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A failure of the module thread may only be of the library's family.
void checkCarried(orvex::threading::ExceptionCarrier& carrier, const char* module) {
  while (std::exception_ptr failure = carrier.pop()) {
    try {
      std::rethrow_exception(failure);
    } catch (const orvex::OXException&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "module_data: %s\n", e.what());
      failRun("a failure outside the library's family", module);
    } catch (...) {
      failRun("a failure outside the library's family", module);
    }
  }
}

void runModule(FuzzInput& input) {
  const Profile& profile = profiles()[input.u8() % profiles().size()];
  const uint8_t variant = input.u8();
  auto script = scriptFor();
  auto carrier = std::make_shared<orvex::threading::ExceptionCarrier>(64);
  orvex::ClientSession session("127.0.0.1", 8004,
                               std::make_unique<orvex::testing::ScriptedConnection>(script), OX_API_LEVEL_6);
  session.connect();
  std::shared_ptr<orvex::CoreModule> module;
  if (!orvex::fuzz::refusedOrDone([&] { module = profile.make(carrier, session, folder()); })) return;
  module->start();

  profile.setUp(*module, variant);
  orvex::fuzz::refusedOrDone([&] { module->execute(); });
  for (std::size_t n = 0; n < kMaxEvents && input.remaining() > 0; ++n)
    script->queueEvent(eventFrom(input, profile));

  // A module that polls takes every event, unless its thread has ended.
  if (profile.takesEvents &&
      !waitUntil([&] { return script->queuedEvents() == 0 || !module->running(); }, 3s))
    failRun("events left untaken", profile.name);
  std::this_thread::sleep_for(kRunOn);
  orvex::fuzz::refusedOrDone([&] { (void)module->progress(); });
  orvex::fuzz::refusedOrDone([&] { (void)module->finished(); });
  orvex::fuzz::refusedOrDone([&] { module->read(""); });
  orvex::fuzz::refusedOrDone([&] { module->finish(); });

  module->stop();
  if (!waitUntil([&] { return !module->running(); }, kEndLimit))
    failRun("a thread left behind", profile.name);
  try {
    module->join();
  } catch (const orvex::OXException&) {
    failRun("a thread left behind", profile.name);
  }
  module.reset();
  checkCarried(*carrier, profile.name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  startWatchdog();
  FuzzInput input(data, size);
  runModule(input);
  return 0;
}
