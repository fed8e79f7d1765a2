#pragma once
// The instrument that the oxsimserver program serves by default, and that
// the examples and the guides run against: a lock-in with what the sweeper,
// the data acquisition, the scope and the AWG module need. Its demodulators
// look at a resonance on the frequency of oscillator 0, its auxiliary input
// carries a slow sine to trigger on, its scope streams shots and its two AWG
// cores take compiled images.

#include "simserver/sim_resonance.hpp"
#include "simserver/sim_server.hpp"

#include <string>
#include <vector>

namespace orvex::simserver {

struct SimExampleInstrument {
  // "/features/devtype"; a type with AWG cores of sim_awg_instruments also
  // gets its cores, sample clock and options.
  std::string type = "VRXLI";
  // The line the demodulators see; a centre of 0 or below leaves the
  // demodulators with the options' DemodSignal.
  SimResonance resonance{1.0e5, 1.0e3, 0.01};
};

// Adds the instrument `serial` to `options`: the nodes of addSweepInstrument
// (four demodulators with their filters, four oscillators, the device
// properties that bound a sweep, the impedance channel and boxcar, the
// streams of SimNodeTree::addDevice: demodulator samples, auxiliary input 0
// whose channel 0 is cos(2 pi n / 1000) for sample n, DIO and scope shots),
// the AWG cores of the type where it has some, the nodes that multi-device
// synchronisation uses (addMdsNodes), the resonance, and a load of 1 kOhm
// in parallel with 1 nF on impedance channel 0 (SimImpedanceLoad's default,
// seen by imps/0/sample alone).
void addExampleInstrument(SimServerOptions& options, const std::string& serial,
                          const SimExampleInstrument& instrument = SimExampleInstrument{});

// Makes the instruments' properties read-only, as a device has them: the
// server's revision, every device's features/*, system/properties/*,
// system/fpgarevision and system/slaverevision.
void markInstrumentProperties(SimNodeTree& tree);

// Streams the demodulator, auxiliary-input and DIO nodes at `rate` samples
// per second (0: as fast as read) and makes the rate nodes of the
// demodulators and impedance channels read what the time stamps follow.
void setExampleStreamRate(SimServerOptions& options, double rate);

// Synchronisation groups /ox/mds/groups/0 .. N-1 of the program's server.
constexpr int kExampleMdsGroups = 4;

// The server of the oxsimserver program: the revision node, one example
// instrument per name of `devices`, their properties read-only
// (markInstrumentProperties), and free synchronisation groups whose
// lock and procedures sim_mds answers; rate nodes that read the stream
// rate (setExampleStreamRate); a branch listed without the recursive flag
// gives its children and an AWG core reports an image as taken, as a data
// server and an instrument do.
SimServerOptions exampleServerOptions(const std::vector<std::string>& devices,
                                      const SimExampleInstrument& instrument = SimExampleInstrument{});

}  // namespace orvex::simserver
