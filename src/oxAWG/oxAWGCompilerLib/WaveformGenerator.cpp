/*
 * Keeps a table from function name to bound member function and runs its entries for the compiler.
 * A call passes through call, which warns about deprecated names and finds the entry, and then
 * generate, which asks the wavetable for an equal earlier result before it runs the function and
 * registers the new signal. The entries take their arguments as Value objects, and the read
 * helpers here turn these into plain numbers or waveforms, or throw with a message that names the
 * argument and the function. Warnings go to the sink given at construction and do not stop a call.
 */
#include "oxAWG/oxAWGCompilerLib/WaveformGenerator.hpp"

#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <limits>
#include <utility>

namespace orvex::awg {

// The message carries the smallest accepted count and the count that came. ramp called with two
// arguments reports 3 and 2. A function that takes three or four arguments also reports 3 when it
// is given five.
void checkArgumentCount(const std::vector<Value>& arguments, bool accepted, const char* function,
                        uint32_t fewest) {
  if (!accepted) {
    OX_THROW(WaveformGeneratorException(formatMessageCUZ(88, function, fewest, arguments.size())));
  }
}

WaveformGenerator::WaveformGenerator(std::shared_ptr<Wavetable> wavetable, WarningSink warningSink)
    : wavetable_(std::move(wavetable)), warningSink_(std::move(warningSink)) {
  functions_.max_load_factor(1.0F);
  deprecated_.max_load_factor(1.0F);
  registerFunctions();
  // A deprecated name stays in the function table and still runs its own entry. The second string
  // is used only in the warning text and does not redirect the call.
  deprecated_.emplace("mask", "marker");
  deprecated_.emplace("rand", "randomGauss");
  // Names whose calls skip the lookup for an earlier result: two rand calls with equal arguments
  // must give two waveforms, not one shared by both.
  neverReused_ = {"rand", "randomGauss", "randomUniform", "placeholder"};
}

void WaveformGenerator::registerFunctions() {
  // Each entry captures this, so it can be run only while the generator lives. emplace keeps the
  // first entry if a name is bound twice.
  auto bind = [this](const char* name, Signal (WaveformGenerator::*member)(const Arguments&)) {
    functions_.emplace(name,
                       [this, member](const Arguments& arguments) { return (this->*member)(arguments); });
  };
  bind("zeros", &WaveformGenerator::zeros);
  bind("ones", &WaveformGenerator::ones);
  bind("sine", &WaveformGenerator::sine);
  bind("cosine", &WaveformGenerator::cosine);
  bind("sinc", &WaveformGenerator::sinc);
  bind("ramp", &WaveformGenerator::ramp);
  bind("sawtooth", &WaveformGenerator::sawtooth);
  bind("triangle", &WaveformGenerator::triangle);
  bind("gauss", &WaveformGenerator::gauss);
  bind("drag", &WaveformGenerator::drag);
  bind("blackman", &WaveformGenerator::blackman);
  bind("hamming", &WaveformGenerator::hamming);
  bind("hann", &WaveformGenerator::hann);
  bind("rect", &WaveformGenerator::rect);
  bind("chirp", &WaveformGenerator::chirp);
  bind("rrc", &WaveformGenerator::rrc);
  // Both spellings share one member, which is told the name it was called by. The captured pointer
  // refers to a string literal, so it stays valid after the loop.
  for (const char* name : {"mask", "marker"}) {
    functions_.emplace(name,
                       [this, name](const Arguments& arguments) { return markerPattern(arguments, name); });
  }
  bind("rand", &WaveformGenerator::rand);
  bind("randomGauss", &WaveformGenerator::randomGauss);
  bind("randomUniform", &WaveformGenerator::randomUniform);
  bind("lfsrGaloisMarker", &WaveformGenerator::lfsrGaloisMarker);
  bind("vect", &WaveformGenerator::vect);
  bind("placeholder", &WaveformGenerator::placeholder);
  bind("join", &WaveformGenerator::join);
  bind("add", &WaveformGenerator::add);
  bind("multiply", &WaveformGenerator::multiply);
  bind("scale", &WaveformGenerator::scale);
  bind("cut", &WaveformGenerator::cut);
  bind("flip", &WaveformGenerator::flip);
  bind("filter", &WaveformGenerator::filter);
  bind("circshift", &WaveformGenerator::circshift);
  bind("interleave", &WaveformGenerator::interleave);
}

// The weak pointer does not keep the callback alive; its owner may drop it at any time.
void WaveformGenerator::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
}

void WaveformGenerator::warn(const std::string& text) const {
  if (warningSink_) {
    warningSink_(text);
  }
}

WaveformPtr WaveformGenerator::call(const std::string& name, const Arguments& arguments) {
  auto replacement = deprecated_.find(name);
  if (replacement != deprecated_.end()) {
    warn(formatMessageSS(52, name, replacement->second));
  }
  // The lookup uses the name as written, not the replacement. A call to mask is therefore also
  // registered under mask and shares no result with an equal call to marker.
  auto entry = functions_.find(name);
  if (entry == functions_.end()) {
    OX_THROW(WaveformGeneratorValueException(formatMessageS(210, name), 0));
  }
  Function function = entry->second;
  return generate(name, arguments, function);
}

bool WaveformGenerator::isFunction(const std::string& name) const {
  return functions_.count(name) != 0 || deprecated_.count(name) != 0;
}

// The pointer stays valid for the life of the generator: the table is filled only in the
// constructor, and an unordered_map does not move its elements. No deprecation warning is given
// here.
const WaveformGenerator::Function* WaveformGenerator::tableFunction(const std::string& name) const {
  const auto entry = functions_.find(name);
  return entry == functions_.end() ? nullptr : &entry->second;
}

// The key for reuse is the name together with the arguments. A hit raises the use count and skips
// the function, and so also its argument checks and warnings: an amplitude of 1.5 is warned about
// when the waveform is made, not when it is reused.
WaveformPtr WaveformGenerator::generate(const std::string& name, const Arguments& arguments,
                                        const Function& function) {
  if (neverReused_.count(name) == 0) {
    WaveformPtr earlier = wavetable_->findGeneratedWaveform(name, arguments);
    if (earlier) {
      ++earlier->useCount;
      return earlier;
    }
  }
  // The function runs before anything is registered, so one that throws leaves no entry for its
  // name and arguments.
  Signal signal = function(arguments);
  return wavetable_->addGeneratedWaveform(name, std::move(signal), arguments);
}

// The single result value is the waveform's name as a string, the form in which readWaveform takes
// a waveform argument. The name must be read before the pointer is moved into the results.
EvalResultsPtr WaveformGenerator::evaluate(const std::string& name, const Arguments& arguments) {
  WaveformPtr waveform = call(name, arguments);
  auto results = std::make_shared<EvalResults>();
  EvalResultValue value;
  value.varType = eWAVE;
  value.value = Value(waveform->name);
  results->values.push_back(std::move(value));
  results->waveform = std::move(waveform);
  return results;
}

void WaveformGenerator::makeZeros(uint32_t length) {
  WaveformPtr made = call("zeros", {Value(length)});
  wavetable_->getWaveform(made->name)->markedForLoad = true;
}

double WaveformGenerator::readDouble(Value value, const std::string& description,
                                     const std::string& function) const {
  if (value.type() == eVALUE_STRING) {
    OX_THROW(WaveformGeneratorException(formatMessageSS(82, description, function)));
  }
  return value.toDouble();
}

double WaveformGenerator::readAmplitude(Value value, const std::string& description,
                                        const std::string& function) const {
  double amplitude = readDouble(std::move(value), description, function);
  if (amplitude > 1.0 || amplitude < -1.0) {
    warn(formatMessageS(81, function));
  }
  return amplitude;
}

// The argument's position, counted from 1, is passed as number and travels in the exception. A
// value below the range gives message 91 and one above it message 93; a string is refused first,
// without a position.
uint32_t WaveformGenerator::readUint(Value value, const std::string& description, uint64_t number,
                                     const std::string& function) const {
  if (value.type() == eVALUE_STRING) {
    OX_THROW(WaveformGeneratorException(formatMessageSS(82, description, function)));
  }
  try {
    return value.toUint();
  } catch (const boost::numeric::negative_overflow&) {
    OX_THROW(WaveformGeneratorValueException(formatMessageSS(91, description, function), number));
  } catch (const boost::numeric::positive_overflow&) {
    OX_THROW(
        WaveformGeneratorValueException(formatMessageSSS(93, description, function, "positive"), number));
  }
}

// Unlike readUint, both directions of overflow share message 93 and differ only in its last word,
// because a negative value is valid here.
int32_t WaveformGenerator::readInt(Value value, const std::string& description, uint64_t number,
                                   const std::string& function) const {
  if (value.type() == eVALUE_STRING) {
    OX_THROW(WaveformGeneratorException(formatMessageSS(82, description, function)));
  }
  try {
    return value.toInt();
  } catch (const boost::numeric::negative_overflow&) {
    OX_THROW(
        WaveformGeneratorValueException(formatMessageSSS(93, description, function, "negative"), number));
  } catch (const boost::numeric::positive_overflow&) {
    OX_THROW(
        WaveformGeneratorValueException(formatMessageSSS(93, description, function, "positive"), number));
  }
}

uint32_t WaveformGenerator::readLength(Value value, const std::string& description,
                                       const std::string& function) const {
  // The first 1 is the argument's position, the second below is the channel count.
  const uint32_t length = readUint(std::move(value), description, 1, function);
  checkFits(length, 1);
  return length;
}

void WaveformGenerator::checkFits(uint64_t length, uint64_t channels) const {
  wavetable_->checkWaveformFits(length, channels);
}

Signal WaveformGenerator::makePlaceholder(uint64_t length, std::vector<uint8_t> channelMarkers) const {
  // A length of 4294967295 skips the test and 4294967296 takes it. The list's size has to be read
  // here, before the next line moves the list away.
  if (length > std::numeric_limits<uint32_t>::max()) checkFits(length, channelMarkers.size());
  return Signal::makePlaceholder(length, std::move(channelMarkers));
}

WaveformPtr WaveformGenerator::readWaveform(Value value, const std::string& description, uint64_t number,
                                            const std::string& function) const {
  if (value.type() != eVALUE_STRING) {
    OX_THROW(WaveformGeneratorException(formatMessageSS(83, description, function)));
  }
  // The type was tested above with a message that also names the argument, so message 83 inside
  // argumentWaveform is not reached from here.
  return argumentWaveform(value, number, function.c_str(), 83);
}

}  // namespace orvex::awg
