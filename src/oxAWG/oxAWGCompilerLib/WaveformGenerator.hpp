#pragma once
// The built-in waveform functions of the sequencer language, called by name
// with already evaluated arguments while a program is compiled. Results go
// to the program's wavetable as generated waveforms; a call equal to an
// earlier one hands back the waveform made then.

#include "oxAWG/oxAWGCompilerLib/EvalResults.hpp"
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "oxAWG/oxAWGCompilerLib/WaveformGeneratorException.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex {
class CancelCallback;
}

namespace orvex::awg {

class Wavetable;

class WaveformGenerator {
 public:
  using Arguments = std::vector<Value>;
  using Function = std::function<Signal(const Arguments&)>;
  using WarningSink = std::function<void(const std::string&)>;

  WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningSink warningSink);
  // The table's entries are bound to this object.
  WaveformGenerator(const WaveformGenerator&) = delete;
  WaveformGenerator& operator=(const WaveformGenerator&) = delete;

  void setCancelCallback(std::weak_ptr<CancelCallback> callback);

  WaveformPtr call(const std::string& name, const Arguments& arguments);
  bool isFunction(const std::string& name) const;
  // The reuse lookup and registration of `call` around the caller's own
  // function.
  WaveformPtr generate(const std::string& name, const Arguments& arguments, const Function& function);
  EvalResultsPtr evaluate(const std::string& name, const Arguments& arguments);
  // A silent waveform of `length` samples, marked for loading.
  void makeZeros(uint32_t length);

  double readDouble(Value value, const std::string& description, const std::string& function) const;
  // Warns (without limiting) when the value lies outside -1.0 to 1.0.
  double readAmplitude(Value value, const std::string& description, const std::string& function) const;
  int32_t readInt(Value value, const std::string& description, uint64_t number,
                  const std::string& function) const;
  uint32_t readUint(Value value, const std::string& description, uint64_t number,
                    const std::string& function) const;
  WaveformPtr readWaveform(Value value, const std::string& description, uint64_t number,
                           const std::string& function) const;
  // The length argument (the first) of a function that makes a waveform of
  // one channel: read as readUint, then held to what wave memory can place
  // before anything is sized by it.
  uint32_t readLength(Value value, const std::string& description, const std::string& function) const;
  // The same test for a length that a function computed.
  void checkFits(uint64_t length, uint64_t channels) const;
  // A placeholder of a length that a function computed: it makes no
  // samples, so only a length that no waveform's 32-bit length can carry is
  // refused here; the others meet the placement's test.
  Signal makePlaceholder(uint64_t length, std::vector<uint8_t> channelMarkers) const;

  // For the play built-ins, outside the function table: one waveform whose
  // channels are those of all named waveforms, at least as long as a final
  // unsigned argument asks; and a named waveform zero-padded or cut to an
  // unsigned length.
  Signal interleaveChannels(const Arguments& arguments);
  Signal grow(const Arguments& arguments);
  // A function-table entry, for callers that cache its results under a
  // name of their own; null for a name the table lacks.
  const Function* tableFunction(const std::string& name) const;

 private:
  // The shared argument forms: (length[, amplitude], phase offset, number of
  // periods) with the periods checked, and (length[, amplitude]).
  struct Periodic {
    uint32_t length;
    double amplitude;
    double phase;
    double periods;
  };
  Periodic readPeriodic(const Arguments& arguments, const char* function) const;
  std::pair<uint32_t, double> readWindow(const Arguments& arguments, const char* function) const;

  void registerFunctions();
  void warn(const std::string& text) const;

  // Constant, sine-family and ramp waveforms.
  Signal zeros(const Arguments& arguments);
  Signal ones(const Arguments& arguments);
  Signal sine(const Arguments& arguments);
  Signal cosine(const Arguments& arguments);
  Signal sinc(const Arguments& arguments);
  Signal ramp(const Arguments& arguments);
  Signal constant(const Arguments& arguments, const char* function, double value);
  Signal sineFamily(const Arguments& arguments, const char* function, double (*shape)(double));

  // Sawtooth, triangle, pulses, windows and chirp.
  Signal sawtooth(const Arguments& arguments);
  Signal triangle(const Arguments& arguments);
  Signal gauss(const Arguments& arguments);
  Signal drag(const Arguments& arguments);
  Signal blackman(const Arguments& arguments);
  Signal hamming(const Arguments& arguments);
  Signal hann(const Arguments& arguments);
  Signal rect(const Arguments& arguments);
  Signal chirp(const Arguments& arguments);
  Signal rrc(const Arguments& arguments);
  Signal periodic(const Arguments& arguments, const char* function, double rise);
  Signal pulse(const Arguments& arguments, const char* function, bool derivative);
  // Marker patterns, noise, literal vectors, placeholders and join.
  Signal markerPattern(const Arguments& arguments, const char* function);
  Signal normalNoise(const Arguments& arguments, const char* function, bool minimalStandard);
  Signal rand(const Arguments& arguments);
  Signal randomGauss(const Arguments& arguments);
  Signal randomUniform(const Arguments& arguments);
  Signal lfsrGaloisMarker(const Arguments& arguments);
  Signal vect(const Arguments& arguments);
  Signal placeholder(const Arguments& arguments);
  Signal join(const Arguments& arguments);

  // Functions over waveforms of the wavetable.
  // A named waveform with its samples, looked up by the functions that do
  // so themselves; `notNamedMessage` is their message for a non-string.
  WaveformPtr argumentWaveform(const Value& value, uint64_t position, const char* function,
                               int32_t notNamedMessage) const;
  Signal combine(const Arguments& arguments, const char* function, bool product);
  Signal add(const Arguments& arguments);
  Signal multiply(const Arguments& arguments);
  Signal scale(const Arguments& arguments);
  Signal cut(const Arguments& arguments);
  Signal flip(const Arguments& arguments);
  Signal filter(const Arguments& arguments);
  Signal circshift(const Arguments& arguments);
  Signal interleave(const Arguments& arguments);
  // Frames in reverse order, each frame's channels kept in their order.
  static Signal reverseFrames(const Signal& signal);

  static Signal makeTriangleWave(uint32_t length, double amplitude, double periods, double rise,
                                 double phase);

  std::unordered_map<std::string, Function> functions_;
  std::unordered_map<std::string, std::string> deprecated_;
  std::set<std::string> neverReused_;
  std::shared_ptr<Wavetable> wavetable_;
  WarningSink warningSink_;
  std::weak_ptr<CancelCallback> cancelCallback_;
};

// Message 88 unless `accepted`; `fewest` is the smallest accepted count.
void checkArgumentCount(const std::vector<Value>& arguments, bool accepted, const char* function,
                        uint32_t fewest);

}  // namespace orvex::awg
