// The simulated data server as a program, for manual runs, the examples and
// the tests that start it. `oxsimserver --help` describes every option and
// the instrument it serves. Prints "listening on 127.0.0.1:PORT" once it
// accepts connections and runs until SIGINT or SIGTERM.
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"

#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kSynopsis =
    " [--port N] [--device devNNNN]... [--rate SAMPLES_PER_S] [--scope-rate SHOTS_PER_S]\n"
    "       [--resonance HZ] [--width HZ] [--peak V] [--late PATH:MS]... [--kt2] [--help]\n";

void help(const char* program) {
  const orvex::simserver::SimExampleInstrument line;
  std::cout << "usage: " << program << kSynopsis
            << "\n"
               "A simulated data server for liboxAPI clients: it speaks the binary-message\n"
               "protocol on 127.0.0.1 and serves simulated instruments.\n"
               "\n"
               "Options:\n"
               "  --port N              TCP port to listen on; 0 (the default) takes a free one.\n"
               "  --device devNNNN      Serve an instrument of this name; may be given several\n"
               "                        times. Default: one instrument, dev8000.\n"
               "  --rate SAMPLES_PER_S  Samples per second of every subscribed demodulator,\n"
               "                        auxiliary-input and DIO stream (default 1000). 0 streams\n"
               "                        as fast as the client reads, and each sample's time\n"
               "                        stamp is then one tick after the one before.\n"
               "  --scope-rate SHOTS_PER_S\n"
               "                        Shots per second of every subscribed scope (default 10;\n"
               "                        0: as fast as the client reads).\n"
               "  --resonance HZ        Centre frequency of the resonance the demodulators see\n"
               "                        (default "
            << line.resonance.centre
            << "). 0: no resonance; the demodulators then\n"
               "                        stream a test tone of amplitude 1 instead.\n"
               "  --width HZ            Full width of the resonance at half its power (default "
            << line.resonance.width
            << ").\n"
               "  --peak V              Amplitude of the response at the centre (default "
            << line.resonance.amplitude
            << ").\n"
               "  --late PATH:MS        Send the stream of PATH (e.g. /dev8000/demods/0/sample)\n"
               "                        MS milliseconds after its samples are due, as a busy\n"
               "                        link or server holds one back: the connection's other\n"
               "                        streams run ahead of it by that much. May be given\n"
               "                        several times. The samples and their time stamps stay\n"
               "                        those of the device clock; not with --rate 0.\n"
               "  --kt2                 Greet clients as a data server of the old generation\n"
               "                        (the one that serves KT2 instruments); the instruments\n"
               "                        then report the type KT2LI and have no AWG cores.\n"
               "                        Its clients must ask for API level 0 or 1\n"
               "                        (OX_API_LEVEL_1); the library refuses any other level\n"
               "                        itself (\"Unsupported API level ...\"), once its attempt\n"
               "                        through an orchestrator at the same address has given\n"
               "                        up (after 20 s). Without --kt2\n"
               "                        the server takes API levels 0, 1, 4, 5 and 6. A client\n"
               "                        dropped for its level is reported on standard error.\n"
               "  --help                Show this text and exit.\n"
               "\n"
               "Every instrument is a lock-in of type VRXLI (options AWG and MOD) with:\n"
               "  - four demodulators, demods/0..3: sample (streamed), rate (the --rate it\n"
               "    streams at; a rate written there is its stream's rate from then on),\n"
               "    timeconstant (1 ms), order (3), harmonic, oscselect, sinc.\n"
               "    Each sample is the resonance's response at the frequency of the\n"
               "    demodulator's oscillator, passed through the demodulator's low-pass\n"
               "    filter as it is set; a single read of sample gives what the stream\n"
               "    shows next;\n"
               "  - four oscillators, oscs/0..3/freq (1, 2, 3 and 4 MHz): a sweep of\n"
               "    oscs/0/freq across the centre shows the resonance's peak;\n"
               "  - auxins/0/sample (streamed): channel 0 is cos(2 pi n / 1000) for sample n,\n"
               "    a signal to trigger on (one period a second at --rate 1000);\n"
               "  - scopes/0/wave (streamed, --scope-rate shots a second): each shot holds\n"
               "    1024 samples of its first channel (input 0), one device tick apart,\n"
               "    the 16-bit values -1000, -999, ..., 23 (the same ramp in every shot)\n"
               "    with the scaling 1/32768 (-0.0305 to 0.0007). The shots count on each\n"
               "    connection from 1 (their sequence number) and keep a clock of their\n"
               "    own, not the device clock: shot n's trigger, at its first sample, is\n"
               "    at tick n x 1000000 - 23;\n"
               "  - dios/0/input;\n"
               "  - two AWG cores, awgs/0 and awgs/1, that take compiled images on\n"
               "    elf/data and report elf/progress 100 once one has arrived;\n"
               "  - the device properties a sweep reads (system/properties/minfreq, maxfreq,\n"
               "    mintimeconstant, negativefreq), system/properties/timebase (the device\n"
               "    clock, 60 MHz: the time stamps of all its streams but the scope's count\n"
               "    its ticks, from 1000 when the server starts, one clock for every\n"
               "    connection and every single read), the impedance channel imps/0 and the\n"
               "    boxcar boxcars/0;\n"
               "  - imps/0/sample (streamed): a load of 1 kOhm in parallel with 1 nF, measured\n"
               "    at the frequency of oscillator 0;\n"
               "  - the nodes multi-device synchronisation uses (status/time, system/extclk,\n"
               "    raw/mds/...), which answer its procedures.\n"
               "The server also serves /ox/about/revision and the synchronisation groups\n"
               "/ox/mds/groups/0 to 3. A write on one connection reaches the subscribers of\n"
               "that node on every connection. The properties of the instruments are\n"
               "read-only, as on a device: /ox/about/revision, features/*,\n"
               "system/properties/*, system/fpgarevision; a write to them fails with\n"
               "OX_ERROR_READONLY (0x8013) and changes nothing.\n"
               "\n"
               "Modules it can stand in for (oxAPIModCreate names):\n"
               "  sweep, zoomFFT, trigger/record, scopeModule, dataAcquisitionModule,\n"
               "  pllAdvisor, deviceSettings   yes\n"
               "  pidAdvisor                   its advice and responses; not tune or todevice\n"
               "                               (the instruments have no PID controllers)\n"
               "  precompensationAdvisor       yes, but for source 2: the AWG cores publish\n"
               "                               no waveforms\n"
               "  awgModule                    yes; not with --kt2 (no AWG cores)\n"
               "  multiDeviceSyncModule        yes, with two or more --device (VRX; KT2 with\n"
               "                               --kt2)\n"
               "  impedanceModule              no: a VRX lock-in (or, with --kt2, a KT2 one\n"
               "                               without the compensation nodes) on a fixed\n"
               "                               load; every request ends with a message\n"
               "  quantumAnalyzerModule        no: no result vectors\n"
               "  saveEngine                   idle on any server\n";
}

int usage(const char* program) {
  std::cerr << "usage: " << program << kSynopsis << "(--help describes them)\n";
  return 2;
}

// The number after an option; nullopt when the text is not a number.
std::optional<double> number(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

// PATH:MS of --late into the streams sent late, the path lower-cased as the
// server keys its streams; false when the text is not a path and a whole
// number of milliseconds up to an hour.
bool addLateStream(const std::string& text, std::map<std::string, std::chrono::milliseconds>& late) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || text[0] != '/') return false;
  const std::optional<double> ms = number(text.c_str() + colon + 1);
  if (!ms || !(*ms >= 0) || *ms > 3.6e6 || std::floor(*ms) != *ms) return false;
  std::string path = text.substr(0, colon);
  for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  late[path] = std::chrono::milliseconds(static_cast<int64_t>(*ms));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orvex::simserver::SimExampleInstrument instrument;
  std::vector<std::string> devices;
  std::map<std::string, std::chrono::milliseconds> late;
  std::optional<double> port, rate, scopeRate;
  bool kt2 = false;
  for (int i = 1; i < argc; ++i) {
    const char* option = argv[i];
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
      help(argv[0]);
      return 0;
    }
    if (std::strcmp(option, "--kt2") == 0) {
      kt2 = true;
      instrument.type = "KT2LI";
      continue;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    const char* text = argv[++i];
    if (std::strcmp(option, "--device") == 0) {
      devices.emplace_back(text);
      continue;
    }
    if (std::strcmp(option, "--late") == 0) {
      if (!addLateStream(text, late)) return usage(argv[0]);
      continue;
    }
    const std::optional<double> value = number(text);
    if (!value) return usage(argv[0]);
    if (std::strcmp(option, "--port") == 0 && *value >= 0 && *value <= 65535) {
      port = value;
    } else if (std::strcmp(option, "--rate") == 0 && *value >= 0) {
      rate = value;
    } else if (std::strcmp(option, "--scope-rate") == 0 && *value >= 0) {
      scopeRate = value;
    } else if (std::strcmp(option, "--resonance") == 0) {
      instrument.resonance.centre = *value;
    } else if (std::strcmp(option, "--width") == 0 && *value > 0) {
      instrument.resonance.width = *value;
    } else if (std::strcmp(option, "--peak") == 0) {
      instrument.resonance.amplitude = *value;
    } else {
      return usage(argv[0]);
    }
  }
  if (devices.empty()) devices.emplace_back("dev8000");
  orvex::simserver::SimServerOptions options = orvex::simserver::exampleServerOptions(devices, instrument);
  if (port) options.port = static_cast<uint16_t>(*port);
  if (rate) orvex::simserver::setExampleStreamRate(options, *rate);
  if (scopeRate) options.scopeShotRate = *scopeRate;
  if (kt2) options.banner = orvex::simserver::kt2Banner();
  options.lateStreams = late;
  options.reportRefusedClient = [](const std::string& text) {
    std::cerr << "oxsimserver: " << text << std::endl;
  };
  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    orvex::simserver::SimServer server(options);
    std::cout << "listening on 127.0.0.1:" << server.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "oxsimserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
