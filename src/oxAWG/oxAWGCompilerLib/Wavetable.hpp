#pragma once
// All waveforms of one compile: registered from the waveform folder, from
// waveform functions and for wave variables, found by name (the first one
// registered under a name wins), loaded when first needed, then given wave
// indices, device lengths, sizes and places in wave memory, and listed as
// the JSON index of the compiled image.
//
// One table per compile, used only on the compiling thread; it takes no
// locks. Waveforms are only ever added.

#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "oxAWG/oxAWGCompilerLib/WavetableException.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"
#include "threading/cancel_callback.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex::awg {

// The order in which forEachWaveform visits the used waveforms. The sorted
// orders are stable: equal keys keep their order in the used list.
enum class WaveformOrder : uint32_t {
  UseOrder = 0,
  // Ascending wave index, compared as signed numbers.
  IndexOrder = 1,
  // Ascending address, compared as unsigned numbers.
  AddressOrder = 2,
};

class Wavetable {
 public:
  // (message text, program line)
  using WarningCallback = std::function<void(const std::string&, int32_t)>;

  // `deviceConstants` must outlive the table and its waveforms. The start
  // address is where waveforms begin in wave memory; the cache settings go
  // to the table's parser of waveform text files.
  Wavetable(const DeviceConstants& deviceConstants, uint32_t startAddress, uint64_t cacheSizeLimit,
            const std::string& cacheFolder);

  void setWarningCallback(WarningCallback callback);
  // Consulted by the allocation steps: a true ends the compile with
  // OXInterruptException "Compiler interrupted.", an exception it throws
  // passes unchanged.
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setCurrentLine(int32_t line);

  // --- Registration: each returns the new waveform. ---

  // A waveform file whose samples are read when first needed. A name that
  // is already registered flags both waveforms as not unique.
  WaveformPtr addTextFileWaveform(const std::string& name, const std::string& path, uint32_t origin);
  // A waveform file read by the caller, with its samples, at `nextAddress`.
  WaveformPtr addBinaryFileWaveform(const std::string& name, const Signal& signal, const std::string& path,
                                    uint32_t origin);
  // An empty generated waveform (a wave variable) under a made name; not
  // defined until it receives data.
  WaveformPtr newWaveform(const std::string& prefix);
  // A waveform function's result under a made name; the table keeps the
  // signal (callers move large results in instead of copying them).
  WaveformPtr addGeneratedWaveform(const std::string& functionName, Signal signal,
                                   const std::vector<Value>& arguments);
  WaveformPtr makeGeneratedWaveform(const std::string& name, Signal signal, const std::string& functionName,
                                    const std::vector<Value>& arguments);
  // A copy under a name made from the source's, with a fresh use count, no
  // modified flag, play configuration 0 and the device's minimum length.
  WaveformPtr copyWaveform(const WaveformPtr& source);

  // --- Lookups and checks. ---

  // The first waveform registered under the name, or null.
  WaveformPtr getWaveform(const std::string& name) const;
  bool hasWaveform(const std::string& name) const;
  // The earliest unmodified generated waveform made by the same function
  // from equal arguments, or null.
  WaveformPtr findGeneratedWaveform(const std::string& functionName,
                                    const std::vector<Value>& arguments) const;
  // Throws WavetableException (message 227 or 228) unless the name belongs
  // to a waveform that has a file or was computed by a function.
  void checkWaveform(const std::string& name) const;
  // The length in samples per channel (low 32 bits) of a checked waveform.
  uint32_t getWaveformLength(const std::string& name) const;
  void checkWaveformDefined(const WaveformPtr& waveform, const std::string& name) const;

  // Makes sure that a text-file waveform holds its samples: a placeholder is
  // filled with zeros, an empty one is parsed from its file (parse failures
  // as WavetableException). Other waveforms are left alone.
  void loadWaveformData(const WaveformPtr& waveform);

  // --- Wave indices, sizes and placement, in this order per compile. ---

  void setUsedWaveforms(const std::vector<WaveformPtr>& used);
  void forEachWaveform(const std::function<void(const WaveformPtr&)>& function, WaveformOrder order) const;
  // The explicit index of the wave index built-in: messages 244, 245, 246.
  void assignWaveIndex(const WaveformPtr& waveform, int32_t index);
  int32_t reserveIndex(int32_t index);
  // The lowest free index for every used waveform without one, then
  // fillers for the free indices below the highest one taken.
  void assignWaveIndexImplicit();
  // Extends every used waveform with zeros to its device length.
  void alignWaveformSizes();
  void assignWaveformAllocationSizes();
  void allocate(bool fifo, bool mapped);
  // Packs waveforms into wave memory page by page behind a directory area
  // (when not mapped) and preloads their first pages into the cache.
  void allocateWaveforms(bool mapped);
  // Places waveforms into free address ranges so that their first pages fit
  // into the cache; waveforms that must keep their cache pages first.
  void allocateWaveformsForFifo();
  // Records the device size of the waveform given to a digital value; false
  // once all recorded sizes no longer fit into the cache.
  bool setDioWaveformSize(uint64_t value, uint64_t size);

  // The compact JSON list of the loaded waveforms for the compiled image.
  // The sample format does not change the text.
  std::string getJsonIndex(uint32_t sampleFormat) const;

  // --- State read by the compiler, the generator and the image writer. ---

  // Refuses a waveform of `length` frames of `channels` that no memory could
  // play: elsewhere an allocation that reaches the end of the address space
  // from the start of wave memory (the allocation's "Out of memory"), on the
  // TRQ types, where the load plan holds the played ones to the cache, one
  // of the VRX's wave memory or more (with the load plan's message 49). The
  // functions that make samples ask before they size them, so that a length
  // from the program never takes the compiler's memory for samples that
  // cannot be loaded.
  void checkWaveformFits(uint64_t length, uint64_t channels) const;

  const DeviceConstants& deviceConstants() const { return deviceConstants_; }
  uint32_t nextAddress() const { return nextAddress_; }
  uint32_t baseAddress() const { return baseAddress_; }
  int32_t currentLine() const { return currentLine_; }
  const std::vector<WaveformPtr>& waveforms() const { return waveforms_; }
  const std::vector<WaveformPtr>& usedWaveforms() const { return usedWaveforms_; }
  const std::set<int32_t>& usedIndices() const { return usedIndices_; }
  const WarningCallback& warningCallback() const { return warningCallback_; }
  CachedParser& cachedParser() { return cachedParser_; }

 private:
  std::string makeWaveformName(const std::string& prefix);
  void insertWaveform(const WaveformPtr& waveform);
  WaveformPtr makeFileWaveform(const std::string& name, const std::string& path, uint32_t origin);
  // The cancel test of the allocation steps, with the callback taken once
  // per step.
  static void pollCancel(const std::shared_ptr<CancelCallback>& cancel);
  // The refusal of a used waveform that nothing loads, and the loading of
  // a text-file one, shared by the sizes step and the normal placement.
  void prepareForAllocation(const WaveformPtr& waveform);

  const DeviceConstants& deviceConstants_;
  uint32_t nextAddress_;
  uint32_t baseAddress_;
  // Where wave memory starts: no waveform reaches past the address space.
  uint32_t memoryStart_;
  uint32_t nameCounter_ = 0;
  std::vector<WaveformPtr> waveforms_;
  std::vector<WaveformPtr> usedWaveforms_;
  std::unordered_map<std::string, std::size_t> nameIndex_;
  // Positions by generating function, in insertion order, so that reusing a
  // generated waveform searches only the waveforms of its own function.
  std::unordered_map<std::string, std::vector<std::size_t>> functionIndex_;
  CachedParser cachedParser_;
  std::map<uint64_t, uint64_t> dioSizes_;
  int32_t indexLimit_;
  std::set<int32_t> usedIndices_;
  int32_t nextFreeIndex_ = 0;
  WarningCallback warningCallback_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  int32_t currentLine_ = 0;
};

}  // namespace orvex::awg
