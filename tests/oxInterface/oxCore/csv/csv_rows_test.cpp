// The data-file rows of every node type, as golden lines.

#include "csv_test_support.hpp"

#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "support/record_kinds.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvex::csv {
namespace {

using orvex::testing::distinctiveRecord;
using test::lines;
using test::nodeOf;
using test::NodeSource;
using test::NodeStamps;

// A node of one chunk holding the kind's distinctive record.
template <class T>
OxNodePtr distinctiveNode() {
  return nodeOf<T>({{distinctiveRecord<T>()}});
}

// Vector data of any element type and bytes, as a device may deliver it.
struct RawVector : CoreVectorData {
  // Takes the type code and the bytes separately, so a test can pair them freely, such as an odd
  // byte count with a two-byte type. It adds no fields, so copying it into a plain CoreVectorData
  // loses nothing.
  RawVector(uint32_t type, VectorBytes bytes, uint64_t timestamp) {
    setContents(type, std::move(bytes));
    setTimestamp(timestamp);
  }
};

class CsvRows : public ::testing::Test {
 protected:
  // Saves one node under /dev8/n and returns the lines of its data file.
  std::vector<std::string> save(const OxNodePtr& node, const std::string& separator = ",") {
    // A new directory for each call keeps a second save in the same test from appending to the
    // first one's file. The "C" locale used below keeps the golden lines independent of the
    // machine.
    const std::string directory = dir.str() + "/s" + std::to_string(saves++);
    CSVInterface saver(directory, "dev8", 0, 0, separator, false);
    CoreNodeTree tree;
    tree.insert("/dev8/n", node);
    saver.save(tree, "C");
    return lines(directory + "/dev8_000/dev8_n_00000.csv");
  }
  orvex::testing::TempDir dir{"csvrows"};
  int saves = 0;
};

// Frequency is written with 14 significant digits and the other floating-point columns with six.
// So 1234567.890123456 is rounded to 1234567.8901235, while 12345678.901234 has exactly 14 digits
// and comes out whole.
TEST_F(CsvRows, SampleRecords) {
  CoreDemodSample demod;
  demod.timestamp = 1;
  demod.x = 0.1234567;
  demod.y = 1e-7;
  demod.frequency = 1234567.890123;
  demod.phase = 3.14159265;
  demod.dio = 7;
  demod.auxIn0 = 1.5;
  demod.auxIn1 = -2;
  CoreDemodSample wide = demod;
  wide.frequency = 1234567.890123456;
  CoreDemodSample fourteen = demod;
  fourteen.frequency = 12345678.901234;
  EXPECT_EQ(save(nodeOf<CoreDemodSample>({{demod, wide}, {fourteen}})),
            (std::vector<std::string>{"chunk,timestamp,x,y,freq,phase,dio,trigger,auxin0,auxin1",
                                      "0,1,0.123457,1e-07,1234567.890123,3.14159,7,0,1.5,-2",
                                      "0,1,0.123457,1e-07,1234567.8901235,3.14159,7,0,1.5,-2",
                                      "1,1,0.123457,1e-07,12345678.901234,3.14159,7,0,1.5,-2"}));
}

TEST_F(CsvRows, EveryRecordTypeHasItsColumns) {
  // The expected lines start with the column row, which also names the case when a comparison
  // fails.
  struct Case {
    OxNodePtr node;
    std::vector<std::string> expected;
  };
  // Several records sit at the edges of their types: dio values above the signed 32-bit range must
  // print unsigned, the counter's -1 must keep its sign, and a missing number prints as nan. A
  // plain std::string carries no timestamp, so its rows have two columns.
  const Case cases[] = {
      {nodeOf<CoreDouble>({{CoreDouble(123, 1.5), CoreDouble(124, 0.1234567), CoreDouble(125, 1e-7)}}),
       {"chunk,timestamp,value", "0,123,1.5", "0,124,0.123457", "0,125,1e-07"}},
      {distinctiveNode<CoreDouble>(), {"chunk,timestamp,value", "0,1,0.123457"}},
      {distinctiveNode<CoreDemodSample>(),
       {"chunk,timestamp,x,y,freq,phase,dio,trigger,auxin0,auxin1",
        "0,19,0.125,-2.5e-07,1234567.890123,-3,2147483681,20,21.5,-22"}},
      {distinctiveNode<CoreImpedanceSample>(),
       {"chunk,timestamp,realz,imagz,freq,phase,flags,trigger,param0,param1,drive,bias",
        "0,2,1,-1,1000.123456789,0.5,3,4,5,6,7,8"}},
      {distinctiveNode<CoreAsyncReply>(),
       {"chunk,timestamp,sampletimestamp,command,resultcode,tag", "0,3,4,65535,-1,9"}},
      {distinctiveNode<CoreTriggerSample>(),
       {"chunk,timeStamp,sampleTick,trigger,missedTriggers,awgTrigger,dio,sequenceIndex",
        "0,12,13,14,15,16,17,18"}},
      {distinctiveNode<CoreCounterSample>(), {"chunk,timestamp,counter,trigger", "0,5,-1,1"}},
      {distinctiveNode<CoreComplex>(), {"chunk,timestamp,real,imag", "0,6,1.5,-0.25"}},
      {distinctiveNode<CoreInteger>(), {"chunk,timestamp,value", "0,7,-42"}},
      {distinctiveNode<CoreTreeChange>(), {"chunk,timestamp,action,name", "0,8,1,/dev8/new"}},
      {distinctiveNode<CoreAuxInSample>(), {"chunk,timestamp,ch0,ch1", "0,9,0.5,nan"}},
      {distinctiveNode<CoreDioSample>(), {"chunk,timestamp,bits", "0,10,4294967295"}},
      {distinctiveNode<CoreString>(), {"chunk,timestamp,value", "0,11,text"}},
      {distinctiveNode<std::string>(), {"chunk,value", "0,bytes"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save(c.node), c.expected) << c.expected.front();
  }
}

// A wave becomes one row of scalars and then one row for each bin field, so the bins are
// transposed: {0.1, 1, 2, 3} and {0.2, 4, 5, 6} give x as 1,4 and y as 2,5. The four field rows
// repeat chunk, timestamp and sample count before their name.
TEST_F(CsvRows, PwaWaveWritesFiveRows) {
  CorePwaWave wave;
  wave.timestamp = 11;
  wave.sampleCount = 2;
  wave.frequency = 1234567.123456789;
  wave.harmonic = 1;
  wave.inputSelect = 2;
  wave.oscSelect = 3;
  // Mode comes before type in the columns, so type 4 and mode 5 appear as 5,4.
  wave.type = 4;
  wave.mode = 5;
  wave.commensurable = 1;
  wave.bins = {PwaBin{0.1, 1, 2, 3}, PwaBin{0.2, 4, 5, 6}};
  // Without bins the four field rows are still written, ending at their names, so each wave keeps
  // its five rows.
  CorePwaWave noBins;
  noBins.timestamp = 12;
  EXPECT_EQ(save(nodeOf<CorePwaWave>({{wave}, {noBins}})),
            (std::vector<std::string>{"chunk,timestamp,samplecount,frequency,harmonic,inputselect,oscselect,"
                                      "mode,type,overflow,commensurable",
                                      "0,11,2,1234567.123456789,1,2,3,5,4,0,1", "0,11,2,binphase,0.1,0.2",
                                      "0,11,2,x,1,4", "0,11,2,y,2,5", "0,11,2,countbin,3,6",
                                      "1,12,0,0,1,0,0,0,0,0,0", "1,12,0,binphase", "1,12,0,x", "1,12,0,y",
                                      "1,12,0,countbin"}));
}

// Fills the scalar fields alike for each wave. Scaling and offset are set for channel 0 alone, and
// the expected rows show nan for the other three. The samples go to the 16-bit store, so a float
// wave passes an empty list and fills samplesFloat itself.
CoreScopeWave scopeWave(uint8_t format, std::vector<int16_t> samples) {
  CoreScopeWave wave;
  wave.timestamp = 100;
  wave.triggerTimestamp = 90;
  wave.dt = 1e-6;
  wave.channelEnable = {1, 0, 0, 0};
  wave.channelInput = {0, 1, 2, 3};
  wave.triggerEnable = 1;
  wave.triggerInput = 2;
  wave.channelBWLimit = {0, 0, 0, 1};
  wave.channelScaling[0] = 1;
  wave.channelOffset[0] = 0.5;
  wave.sequenceNumber = 5;
  wave.totalSamples = 3;
  wave.sampleFormat = format;
  wave.samplesInt16.assign(samples.begin(), samples.end());
  return wave;
}

TEST_F(CsvRows, ScopeWaveFullAndShortForms) {
  const std::string fullColumns =
      "chunk,timestamp,triggertimestamp,dt,channelenable_0,channelenable_1,channelenable_2,channelenable_3,"
      "channelinput_0,channelinput_1,channelinput_2,channelinput_3,triggerenable,triggerinput,"
      "channelbwlimit_0,channelbwlimit_1,channelbwlimit_2,channelbwlimit_3,channelmath_0,channelmath_1,"
      "channelmath_2,channelmath_3,channelscaling_0,channelscaling_1,channelscaling_2,channelscaling_3,"
      "channeloffset_0,channeloffset_1,channeloffset_2,channeloffset_3,sequencenumber,segmentnumber,"
      "totalsegments,blocknumber,totalsamples,datatransfermode,blockmarker,flags,sampleformat,samplecount,"
      "wave";
  // Ends just before sampleformat, so that each expected row can add its own format, sample count
  // and samples.
  const std::string header =
      "0,100,90,1e-06,1,0,0,0,0,1,2,3,1,2,0,0,0,1,0,0,0,0,1,nan,nan,nan,0.5,nan,nan,nan,5,0,1,0,3,0,0,0,";
  CoreScopeWave floats = scopeWave(2, {});
  floats.samplesFloat.assign({0.5f, -0.25f});
  // The sample count is that of the wave's own samples: the second wave reports 4 although
  // totalSamples stays 3. The column row is padded for the first wave, two extra separators for
  // three samples, and does not grow for the longer second one. The substr swaps the leading chunk
  // number 0 for 1.
  EXPECT_EQ(save(nodeOf<CoreScopeWave>({{scopeWave(0, {1, -2, 3}), scopeWave(0, {1, 2, 3, 4})}, {floats}})),
            (std::vector<std::string>{fullColumns + ",,", header + "0,3,1,-2,3", header + "0,4,1,2,3,4",
                                      "1" + header.substr(1) + "2,2,0.5,-0.25"}));

  // With format 3 the row stops after the format: the sample count stays empty, the two samples
  // are not written and the column row gets no padding.
  EXPECT_EQ(save(nodeOf<CoreScopeWave>({{scopeWave(3, {1, 2})}})),
            (std::vector<std::string>{fullColumns, header + "3,"}));

  EXPECT_EQ(
      save(nodeOf<CoreScopeWave>({{scopeWave(0, {1, -2, 3})}}, NodeStamps::untimestamped)),
      (std::vector<std::string>{"chunk,timestamp,dt,scopechannel,triggerchannel,bwlimit,samplecount,wave,,",
                                "0,100,1e-06,0,2,0,3,1,-2,3"}));
}

// Double signals come first in name order and the integer signals follow, which is why count
// stands after x. The size column is each signal's own length, so frequencypwr has 1 although the
// sample count is 2. In a sweeper wave, grid and frequencypwr keep 16 digits while x is cut to
// six.
TEST_F(CsvRows, NamedSignalWavesInNameOrder) {
  CoreSweeperWave sweep;
  sweep.header.samplecount = 2;
  sweep.setTimestamp(5);
  sweep.doubleSignals["x"] = {1.0 / 3, 1};
  sweep.doubleSignals["grid"] = {1.0 / 3, 2};
  sweep.doubleSignals["frequencypwr"] = {1.0 / 3};
  // The largest 64-bit value shows that integers are not passed through a double, which could not
  // hold it exactly.
  sweep.uint64Signals["count"] = {1, 18446744073709551615u};
  EXPECT_EQ(
      save(nodeOf<CoreSweeperWave>({{sweep}})),
      (std::vector<std::string>{"chunk,timestamp,size,fieldname,,", "0,5,1,frequencypwr,0.3333333333333333",
                                "0,5,2,grid,0.3333333333333333,2", "0,5,2,x,0.333333,1",
                                "0,5,2,count,1,18446744073709551615"}));

  CoreSpectrumWave spectrum;
  spectrum.header.timestamp = 9;
  spectrum.header.sampleCount = 2;
  // Clearing first leaves just the two signals set here. They are inserted as b, a and must come
  // out as a, b.
  spectrum.signals().clear();
  spectrum.signals()["b"] = {1, 2};
  spectrum.signals()["a"] = {3, 1.0 / 3};
  EXPECT_EQ(
      save(nodeOf<CoreSpectrumWave>({{spectrum}})),
      (std::vector<std::string>{"chunk,timestamp,size,fieldname,,", "0,9,2,a,3,0.333333", "0,9,2,b,1,2"}));

  CoreAdvisorWave advisor;
  advisor.timestamp = 4;
  advisor.sampleCount = 1;
  advisor.signals().clear();
  // The name grid gets six digits here, unlike the grid of a sweeper wave.
  advisor.signals()["grid"] = {1.0 / 3};
  EXPECT_EQ(save(nodeOf<CoreAdvisorWave>({{advisor}})),
            (std::vector<std::string>{"chunk,timestamp,size,fieldname,", "0,4,1,grid,0.333333"}));
}

TEST_F(CsvRows, VectorsOfEveryElementType) {
  std::vector<CoreVectorData> vectors;
  const auto add = [&](CoreVectorData v) {
    v.setTimestamp(7);
    vectors.push_back(v);
  };
  add(CoreVectorData(std::vector<uint8_t>{1, 255}));
  // Seven bytes make three little-endian 16-bit elements, 1, 2 and 3; the odd last byte is dropped
  // and the size says 3.
  add(RawVector(OX_VECTOR_ELEMENT_UINT16, {1, 0, 2, 0, 3, 0, 9}, 7));
  add(CoreVectorData(std::vector<uint32_t>{4000000000u}));
  add(CoreVectorData(std::vector<uint64_t>{18446744073709551615u}));
  add(CoreVectorData(std::vector<float>{0.1f, -2.5f}));
  add(CoreVectorData(std::vector<double>{0.1234567}));
  add(CoreVectorData(std::vector<double>{}));
  // A text counts as one element whatever its length, so abc has size 1.
  add(RawVector(OX_VECTOR_ELEMENT_ASCIIZ, {'a', 'b', 'c'}, 7));
  // An empty text has size 0 but still writes its empty field, so the row ends in a separator. The
  // empty double vector above ends right after its size.
  add(RawVector(OX_VECTOR_ELEMENT_ASCIIZ, {}, 7));
  add(CoreVectorData(std::vector<std::complex<float>>{{0.5f, 1}}));
  add(CoreVectorData(std::vector<std::complex<double>>{{1.5, -2}, {0, 1e-7}}));
  // An element type of 9 is written like an empty text: size 0 and one empty field, with its three
  // bytes left out.
  add(RawVector(9, {1, 2, 3}, 7));
  EXPECT_EQ(save(nodeOf<CoreVectorData>({vectors}), ";"),
            (std::vector<std::string>{"chunk;timestamp;size;vector", "0;7;2;1;255", "0;7;3;1;2;3",
                                      "0;7;1;4000000000", "0;7;1;18446744073709551615", "0;7;2;0.1;-2.5",
                                      "0;7;1;0.123457", "0;7;0", "0;7;1;abc", "0;7;0;", "0;7;1;(0.5,1)",
                                      "0;7;2;(1.5,-2);(0,1e-07)", "0;7;0;"}));

  // Index 10 is the complex double vector. With a comma as separator its values contain the
  // separator and must be quoted, while the semicolon file above leaves them bare.
  EXPECT_EQ(save(nodeOf<CoreVectorData>({{vectors[10]}})),
            (std::vector<std::string>{"chunk,timestamp,size,vector", "0,7,2,\"(1.5,-2)\",\"(0,1e-07)\""}));
}

}  // namespace
}  // namespace orvex::csv
