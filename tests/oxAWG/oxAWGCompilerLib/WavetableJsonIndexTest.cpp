/*
 * Checks the JSON text a wavetable writes to describe its waveforms. The fixture puts waveforms
 * into the table's used list, and the text is compared with literal fragments and with a second
 * rendering that Boost's property tree makes from the same waveforms. Since both sides read the
 * same table, a test has to finish changing its waveforms before it compares. The last test has
 * Python parse the text, which shows that it is valid JSON and not merely equal to Boost's output.
 */
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace orvex::awg {
namespace {

using Bytes = std::vector<uint8_t>;
namespace pt = boost::property_tree;

class JsonIndexTest : public ::testing::Test {
 protected:
  // Sets the index directly on the waveform, so the table's own record of taken indices does not
  // learn of it. The complete used list is installed again on each call, and the returned pointer
  // lets a test change the entry afterwards.
  WaveformPtr listed(const std::string& name, Signal signal, int32_t index) {
    auto w = table.addGeneratedWaveform("f", signal, {});
    w->name = name;
    w->markedForLoad = true;
    w->index = index;
    used.push_back(w);
    table.setUsedWaveforms(used);
    return w;
  }

  // Boost's property-tree writer on the same tree, the text form the image
  // readers know, less the line feed it appends.
  std::string boostText() const {
    pt::ptree list;
    table.forEachWaveform(
        [&list](const WaveformPtr& w) {
          // Unmarked and zero-length waveforms are left out of the index, whether or not they have
          // an index.
          if (!w->markedForLoad || w->signal.length == 0) return;
          pt::ptree entry;
          entry.put("name", w->name);
          entry.put("filename", w->file ? w->file->path : "");
          entry.put("function", "");
          entry.put("channels", std::to_string(w->signal.channels));
          uint8_t bits = 0;
          // The markers of all channels are merged, and each channel is then given the same value.
          // Channel markers 1 and 0 give "1;1"; 2, 0 and 1 merge to 3, which is written as 2,
          // giving "2;2;2".
          for (uint8_t m : w->signal.channelMarkers) bits |= m & 3;
          std::string markers;
          for (int c = 0; c < w->signal.channels; ++c)
            markers += (c ? ";" : "") + std::to_string(bits == 3 ? 2 : bits);
          entry.put("marker_bits", markers);
          // Cut to 32 bits before printing, so a longer signal shows the low part of its length.
          entry.put("length", std::to_string(static_cast<uint32_t>(w->signal.length)));
          entry.put("timestamp", "0000000000000000");
          entry.put("play_config", std::to_string(w->playConfig));
          // Children with an empty key are what makes Boost write a JSON array instead of an
          // object.
          list.push_back({"", entry});
        },
        WaveformOrder::IndexOrder);
    pt::ptree root;
    root.add_child("waveforms", list);
    std::ostringstream out;
    // The false turns off pretty printing, which gives the text on a single line.
    pt::write_json(out, root, false);
    std::string text = out.str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  DeviceConstants device = getDeviceConstants(ePXAWG);
  Wavetable table{device, 0, 0, ""};
  std::vector<WaveformPtr> used;
};

TEST_F(JsonIndexTest, OneFileWaveformGivesTheExactText) {
  auto w = table.addTextFileWaveform("w1", "/data/w1.csv", Waveform::textFile);
  // 2048 values on two channels are 1024 samples per channel, the length expected in the text.
  w->signal = Signal(std::vector<double>(2048, 0.0), uint16_t{2});
  w->markedForLoad = true;
  w->index = 0;
  table.setUsedWaveforms({w});
  EXPECT_EQ(table.getJsonIndex(1),
            R"({"waveforms":[{"name":"w1","filename":"\/data\/w1.csv","function":"","channels":"2",)"
            R"("marker_bits":"0;0","length":"1024","timestamp":"0000000000000000","play_config":"0"}]})");
  EXPECT_EQ(table.getJsonIndex(0), boostText());
}

TEST_F(JsonIndexTest, NoListedWaveformWritesAnEmptyString) {
  // A property tree node without children has no array form and is written as a string, so readers
  // must not expect a list here.
  EXPECT_EQ(table.getJsonIndex(0), R"({"waveforms":""})");
  // The two entries are skipped for different reasons: this one has a sample but no load mark, the
  // next has the mark but no samples.
  listed("unmarked", Signal({1.0}, uint16_t{1}), 0)->markedForLoad = false;
  listed("empty", Signal(), 1);
  EXPECT_EQ(table.getJsonIndex(0), R"({"waveforms":""})");
  EXPECT_EQ(table.getJsonIndex(0), boostText());
}

TEST_F(JsonIndexTest, ListsByIndexWithMarkerBitsFillersAndChannelLessSignals) {
  listed("second", Signal({0, 0, 0, 0}, Bytes{1, 0, 0, 0}, Bytes{1, 0}), 3);
  listed("third", Signal({0, 0, 0}, Bytes{2, 0, 1}, Bytes{2, 0, 1}), 3);  // equal index: use order
  // No channels but a length of 5, so it is listed, and its marker text is empty because there is
  // no channel to write a value for.
  listed("first", Signal::makePlaceholder(5, Bytes{}), 0);
  // The indices were written straight into the waveforms, so the table has to be told that 0 and 3
  // are taken. Index 3 is reserved once although two waveforms carry it, since a second
  // reservation would throw.
  table.reserveIndex(0);
  table.reserveIndex(3);
  table.setCurrentLine(4);
  table.assignWaveIndexImplicit();  // fillers for 1 and 2
  const std::string text = table.getJsonIndex(0);
  EXPECT_EQ(text, boostText());
  EXPECT_NE(
      text.find(
          R"({"name":"first","filename":"","function":"","channels":"0","marker_bits":"","length":"5",)"),
      std::string::npos);
  // The count in the name is 3 because the three waveforms above used up 0 to 2 when they were
  // made, even though they were renamed afterwards.
  EXPECT_NE(
      text.find(R"({"name":"__filler_4_3","filename":"","function":"","channels":"1","marker_bits":"0",)"
                R"("length":"32","timestamp":"0000000000000000","play_config":"0"})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("marker_bits":"1;1","length":"2")"), std::string::npos);
  EXPECT_NE(text.find(R"("marker_bits":"2;2;2","length":"1")"), std::string::npos);
  EXPECT_LT(text.find("\"first\""), text.find("__filler_4_3"));
  EXPECT_LT(text.find("__filler_4_4"), text.find("\"second\""));
  EXPECT_LT(text.find("\"second\""), text.find("\"third\""));
}

TEST_F(JsonIndexTest, EscapesAsTheBoostWriterDoes) {
  std::string bytes = "q\"b\\s/t\tn\nr\rf\fb\bc\x01\x1f";
  // Appended separately because a hex escape takes in every hex digit that follows: "\x1fdel"
  // would be read as the escape 1fde.
  bytes += "del\x7f high\x80\xc3\xa9\xff";
  auto w = table.addTextFileWaveform(bytes, "C:\\waves/\"odd\".csv", Waveform::textFile);
  w->signal = Signal({0.5}, uint16_t{1});
  w->markedForLoad = true;
  // The largest 32-bit value would come out as -1 if it were printed as signed.
  w->playConfig = 4294967295u;
  table.setUsedWaveforms({w});
  const std::string text = table.getJsonIndex(0);
  EXPECT_EQ(text, boostText());
  EXPECT_NE(text.find(R"("name":"q\"b\\s\/t\tn\nr\rf\fb\bc\u0001\u001Fdel)"), std::string::npos);
  // Bytes from 0x7f up are copied unchanged, including ones that are not valid UTF-8.
  EXPECT_NE(text.find("del\x7f high\x80\xc3\xa9\xff\""), std::string::npos);
  EXPECT_NE(text.find(R"("filename":"C:\\waves\/\"odd\".csv")"), std::string::npos);
  EXPECT_NE(text.find(R"("play_config":"4294967295"})"), std::string::npos);
}

// Python's json module is an independent reader of the text.
TEST_F(JsonIndexTest, PythonReadsTheIndexBack) {
  auto w = table.addTextFileWaveform("w\"1", "/data/w1.csv", Waveform::textFile);
  // The second channel has both marker bits set, so both channels report 2; four values on two
  // channels give length 2.
  w->signal = Signal({0, 0, 0, 0}, Bytes{0, 3, 0, 0}, Bytes{0, 3});
  w->markedForLoad = true;
  w->playConfig = 7;
  table.setUsedWaveforms({w});
  const orvex::testing::TempDir dir;
  const std::string path = dir.str() + "/index.json";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path, std::ios::binary) << table.getJsonIndex(0);
  // Comparing the key list also checks the order of the fields, because Python dictionaries keep
  // insertion order.
  const std::string script =
      "import json,sys; d=json.load(open(sys.argv[1])); e=d['waveforms'][0]; "
      "print(len(d['waveforms']), e['name'], e['filename'], e['channels'], e['marker_bits'], e['length'], "
      "e['play_config'], list(e.keys())==['name','filename','function','channels','marker_bits','length',"
      "'timestamp','play_config'])";
  EXPECT_EQ(orvex::testing::readWith({orvex::testing::kPython, "-c", script, path}),
            "1 w\"1 /data/w1.csv 2 2;2 2 7 True\n");
}

}  // namespace
}  // namespace orvex::awg
