/*
 * Checks how device nodes become an XML settings file and how that file is read back. Nodes go
 * from a CoreNodeTree into a property tree below a versioned root, then to disk, and are found
 * again by device serial and element path. The main test has python3 and xmllint read the result
 * too, so a mistake shared by the library's writer and reader would still show. Further tests
 * cover path names, vector texts, saving a stored file again, failed saves and unreadable files.
 * Files are written to temporary folders, so the tests do not depend on one another.
 */
#include "oxInterface/oxCore/settings/SettingsFile.hpp"

#include "../FileSizeLimit.hpp"
#include "../GoldenFiles.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "support/captured_log.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/xml_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace orvex {
namespace {

namespace fs = boost::filesystem;

using testing::fileText;
using testing::readWith;

// Builds a node that holds a single record in one chunk. The name is set separately from the key
// in the tree, so callers must pass the same path to both.
template <class T>
std::shared_ptr<OxNode> nodeOf(const std::string& name, const T& record) {
  oxDataChunk<T> chunk;
  chunk.data.push_back(record);
  auto node = std::make_shared<oxData<T>>(false, chunk);
  node->setName(name);
  return node;
}

// Every element of a file as "path|attributes|text" lines, read by python3's
// xml.etree (attributes sorted by name, "-" for none).
const char* kEtreeDump = R"PY(
import sys, xml.etree.ElementTree as ET
def walk(e, path):
    attrs = ",".join("%s=%s" % kv for kv in sorted(e.attrib.items())) or "-"
    print("%s|%s|%s" % (path, attrs, (e.text or "").strip()))
    for c in e:
        walk(c, path + "." + c.tag)
root = ET.parse(sys.argv[1]).getroot()
walk(root, root.tag)
)PY";

// The script is passed with -c, which makes the file sys.argv[1] inside it.
std::string etreeDump(const std::string& file) {
  return readWith({testing::kPython, "-c", kEtreeDump, file});
}

// The values are chosen for their text: 0.1 needs 17 significant digits to read back as the same
// double, 1e21 takes an exponent, and nan stands in for a node without a number. The part "2a"
// cannot be an XML name because it starts with a digit, so it is written as ch2a.
TEST(SettingsFile, savedDocumentReadsBackThroughIndependentReaders) {
  testing::TempDir dir;
  CoreNodeTree nodes;
  nodes.getOrInsert("/dev8291/demods/0/rate") = nodeOf("/dev8291/demods/0/rate", CoreDouble(1, 1674.0));
  nodes.getOrInsert("/dev8291/demods/0/timeconstant") =
      nodeOf("/dev8291/demods/0/timeconstant", CoreDouble(1, 0.1));
  nodes.getOrInsert("/dev8291/sigouts/0/enables/3") =
      nodeOf("/dev8291/sigouts/0/enables/3", CoreDouble(1, 1e21));
  // Text nodes have no double value.
  nodes.getOrInsert("/dev8291/features/serial") =
      nodeOf("/dev8291/features/serial", CoreDouble(1, std::nan("")));
  nodes.getOrInsert("/dev8291/2a/x") = nodeOf("/dev8291/2a/x", CoreDouble(1, -2.5));
  // Belongs to another device and must be left out; the dump below has one rate, 1674, and no 7.
  nodes.getOrInsert("/dev1/demods/0/rate") = nodeOf("/dev1/demods/0/rate", CoreDouble(1, 7.0));

  ptree document;
  ptree& settings = ensureSettingsRoot(document, Version{1, 4, 977});
  ptree& device = settings.add_child("deviceSettings", ptree());
  // The options are given as PLL, MOD, PID and expected in sorted order: MOD, PID, PLL.
  writeDeviceHeader(device, DeviceType("KT2LI", std::vector<std::string>{"PLL", "MOD", "PID"}), "dev8291");
  writeDeviceNodes(device, nodes, "dev8291");
  // Added after the nodes, so awgs follows sigouts in the dump instead of taking its place in the
  // alphabet. The code 5 becomes the attribute "double". Vector elements get a shorter text than
  // single values: 0.1 stays "0.1" here, but is "0.10000000000000001" as the time constant.
  putVectorText(device, "nodes.awgs.ch0.wave", std::vector<double>{0.1, 2, 1e6}, 5);
  const std::string file = dir.str() + "/settings.xml";
  ptreeToFile(document, file);

  readWith({"xmllint", "--noout", file});

  std::string dump = etreeDump(file);
  // The time of saving changes from run to run, so it is replaced by a fixed letter before the
  // comparison.
  dump = std::regex_replace(dump, std::regex("modified\\|-\\|[0-9]+"), "modified|-|T");
  EXPECT_EQ(dump,
            "settings|format=6|\n"
            "settings.head|-|\n"
            "settings.head.version|-|1.4\n"
            "settings.head.revision|-|977\n"
            "settings.head.modified|-|T\n"
            "settings.deviceSettings|deviceSerial=dev8291,deviceType=KT2LI|\n"
            "settings.deviceSettings.options|-|\n"
            "settings.deviceSettings.options.option|-|MOD\n"
            "settings.deviceSettings.options.option|-|PID\n"
            "settings.deviceSettings.options.option|-|PLL\n"
            "settings.deviceSettings.nodes|-|\n"
            "settings.deviceSettings.nodes.ch2a|-|\n"
            "settings.deviceSettings.nodes.ch2a.x|-|-2.5\n"
            "settings.deviceSettings.nodes.demods|-|\n"
            "settings.deviceSettings.nodes.demods.ch0|-|\n"
            "settings.deviceSettings.nodes.demods.ch0.rate|-|1674\n"
            "settings.deviceSettings.nodes.demods.ch0.timeconstant|-|0.10000000000000001\n"
            "settings.deviceSettings.nodes.features|-|\n"
            "settings.deviceSettings.nodes.features.serial|-|nan\n"
            "settings.deviceSettings.nodes.sigouts|-|\n"
            "settings.deviceSettings.nodes.sigouts.ch0|-|\n"
            "settings.deviceSettings.nodes.sigouts.ch0.enables|-|\n"
            "settings.deviceSettings.nodes.sigouts.ch0.enables.ch3|-|1e+21\n"
            "settings.deviceSettings.nodes.awgs|-|\n"
            "settings.deviceSettings.nodes.awgs.ch0|-|\n"
            "settings.deviceSettings.nodes.awgs.ch0.wave|vectortype=double|0.1,2,1e+06\n");
  // The parsed dump does not show the declaration, the line breaks or the indentation, so the
  // start of the raw text is compared as well.
  EXPECT_EQ(fileText(file).rfind(
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings format=\"6\">\n  <head>", 0),
            0u);

  // Read back by the library: the lookup keys of listed paths find the values.
  ptree read = readSettingsFile(file);
  auto found = findDeviceSettings(read, "deviceSettings", "deviceSerial", "dev8291");
  ASSERT_TRUE(found);
  const ptree& values = found->get_child("nodes");
  // Listed paths give keys without the leading "nodes", so the lookup starts at that child. For
  // example, /DEV8291/DEMODS/0/TIMECONSTANT becomes demods.ch0.timeconstant.
  const auto at = [&values](const std::string& listed) {
    return values.get_child(ptree::path_type(elementPathForListedPath(listed, "dev8291"), '.'));
  };
  EXPECT_EQ(getDoubleOr(at("/DEV8291/DEMODS/0/TIMECONSTANT"), 0), 0.1);
  EXPECT_TRUE(std::isnan(getDoubleOr(at("/dev8291/features/serial"), std::nan(""))));
  EXPECT_EQ(parseDoubleList(at("/dev8291/awgs/0/wave").data()), (std::vector<double>{0.1, 2, 1e6}));
}

TEST(SettingsFile, optionsHeaderAndDeviceLookup) {
  ptree device;
  writeDeviceHeader(device, DeviceType("KT2LI", std::vector<std::string>{"PLL"}), "dev8291");
  // A second header replaces the option list instead of adding to it, so PLL is gone and the list
  // is empty.
  writeDeviceHeader(device, DeviceType("KT2LI", std::vector<std::string>{}), "dev8291");
  EXPECT_EQ(device.get_child("options").size(), 0u);

  ptree document;
  ptree& settings = ensureSettingsRoot(document, Version{1, 4, 977});
  ptree& first = settings.add_child("deviceSettings", ptree());
  first.put("<xmlattr>.deviceSerial", "dev1");
  first.put("mark", "first");
  // Repeats the serial of the element before it; the lookup must return the earlier one, which
  // carries the mark.
  settings.add_child("deviceSettings", ptree()).put("<xmlattr>.deviceSerial", "dev1");
  settings.add_child("deviceSettings", ptree());
  // Calling this on a document that already has a root updates its head in place. The reference
  // "settings" stays usable, and there is still one head, now with version 2.0.
  ensureSettingsRoot(document, Version{2, 0, 1});
  EXPECT_EQ(settings.count("head"), 1u);
  EXPECT_EQ(settings.get<std::string>("head.version"), "2.0");

  EXPECT_EQ(findDeviceSettings(document, "deviceSettings", "deviceSerial", "dev1")->get<std::string>("mark"),
            "first");
  // The serial "unknown" finds an element although none carries that text, while "dev2" finds
  // nothing. The document has an element without a serial attribute, so the two cases must be kept
  // apart.
  EXPECT_TRUE(findDeviceSettings(document, "deviceSettings", "deviceSerial", "unknown"));
  EXPECT_FALSE(findDeviceSettings(document, "deviceSettings", "deviceSerial", "dev2"));

  // A document without the settings root has its device element at the top. It has no serial
  // either, and is accepted for whatever serial is asked.
  ptree old;
  old.add_child("deviceSettings", ptree()).put("mark", "old");
  EXPECT_EQ(findDeviceSettings(old, "deviceSettings", "deviceSerial", "any")->get<std::string>("mark"),
            "old");
}

TEST(SettingsFile, elementPaths) {
  // For writing, a part that starts with a digit gets the prefix "ch", so 0x becomes ch0x. Empty
  // parts vanish: //dev8291//a gives nodes.a.
  const std::pair<const char*, const char*> written[] = {
      {"/dev8291/demods/0/rate", "nodes.demods.ch0.rate"},
      {"/dev8291/sigouts/0/enables/3", "nodes.sigouts.ch0.enables.ch3"},
      {"/dev8291/0x/y", "nodes.ch0x.y"},
      {"//dev8291//a", "nodes.a"},
  };
  for (const auto& [path, element] : written) EXPECT_EQ(elementPathForNode(path, "dev8291"), element) << path;
  // For lookup, the path is turned to lower case and has no "nodes" in front. The prefix goes to
  // parts made of digits alone: 12 becomes ch12 but 0x stays 0x.
  const std::pair<const char*, const char*> listed[] = {
      {"/DEV8291/DEMODS/0/RATE", "demods.ch0.rate"},
      {"/DEV8291/SIGOUTS/0/ENABLES/12", "sigouts.ch0.enables.ch12"},
      {"/dev8291/0x/y", "0x.y"},
  };
  for (const auto& [path, key] : listed) EXPECT_EQ(elementPathForListedPath(path, "dev8291"), key) << path;
}

// The last argument of putVectorText is the element type code, saved as a name in the vectortype
// attribute. Bytes are written as numbers, not as characters, and the parts of a complex element
// are joined by a bar. An empty vector still creates its element, with empty text.
TEST(SettingsFile, vectorTexts) {
  ptree parent;
  putVectorText(parent, "a", std::vector<uint8_t>{1, 200}, 0);
  putVectorText(parent, "b", std::vector<std::complex<double>>{{1.5, -2}}, 8);
  putVectorText(parent, "c", std::vector<float>{}, 4);
  putVectorText(parent, "d", std::vector<uint64_t>{UINT64_MAX}, 3);
  EXPECT_EQ(parent.get<std::string>("a"), "1,200");
  EXPECT_EQ(parent.get<std::string>("a.<xmlattr>.vectortype"), "uint8");
  EXPECT_EQ(parent.get<std::string>("b"), "1.5|-2");
  EXPECT_EQ(parent.get<std::string>("b.<xmlattr>.vectortype"), "complex_double");
  EXPECT_EQ(parent.get<std::string>("c"), "");
  EXPECT_EQ(parent.get<std::string>("d"), "18446744073709551615");

  // Empty entries between commas are skipped rather than read as zero.
  EXPECT_EQ(parseVectorText<uint16_t>("1,,2"), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(parseVectorText<uint32_t>(" 7"), (std::vector<uint32_t>{7}));
  // Values too large for the element wrap instead of failing: 257 - 256 = 1, and -1 becomes 255.
  // The limit that does throw is that of 64 bits, tested two lines below with a number above
  // 18446744073709551615.
  EXPECT_EQ(parseVectorText<uint8_t>("257,-1"), (std::vector<uint8_t>{1, 255}));
  EXPECT_THROW(parseVectorText<uint32_t>("x"), std::invalid_argument);
  EXPECT_THROW(parseVectorText<uint64_t>("99999999999999999999"), std::out_of_range);
  // An entry without a bar fills both parts, so "3" reads as (3, 3).
  EXPECT_EQ(parseVectorText<std::complex<double>>("1|2,3"),
            (std::vector<std::complex<double>>{{1, 2}, {3, 3}}));
  // A blank before the bar is refused in complex texts.
  EXPECT_THROW(parseVectorText<std::complex<float>>("1 |2"), std::invalid_argument);
  // The plain double list is more lenient: it reads 1.5 from "1.5x" and accepts a blank before
  // "inf".
  EXPECT_EQ(parseDoubleList("1.5x, inf"), (std::vector<double>{1.5, INFINITY}));

  EXPECT_EQ(vectorElementTypeText(6, nullptr), "asciiz");
  // The function argument names codes that have no name of their own; for the known code 6 above
  // it is not needed and may be null.
  EXPECT_EQ(vectorElementTypeText(42, [](OXVectorElementType_enum c) { return std::to_string(c); }), "42");
  const auto attribute = [](const char* text) { return ptree(text); };
  // An attribute of digits is taken as the code itself, other text is looked up as a type name,
  // and an unknown name throws.
  EXPECT_EQ(vectorTypeOfAttribute(attribute("6")), 6);
  EXPECT_EQ(vectorTypeOfAttribute(attribute("double")), 5);
  EXPECT_THROW(vectorTypeOfAttribute(attribute("words")), OXException);
}

// A vector as a transfer leaves it: text, or failed.
CoreVectorData transferred(uint8_t elementType, uint8_t flags, const std::vector<uint8_t>& bytes,
                           CoreVectorData v = CoreVectorData()) {
  std::vector<uint8_t> area(kVectorBlockHeaderSize, 0);
  VectorBlockHeader h;
  h.timestamp = 1;
  h.elementType = elementType;
  // Counts bytes as elements, so this helper suits element types of one byte, such as text and
  // uint8. The whole vector travels in a single block.
  h.totalElements = bytes.size();
  h.blockElements = static_cast<uint32_t>(bytes.size());
  h.flags = flags;
  writeVectorBlockHeader(area.data(), h);
  area.insert(area.end(), bytes.begin(), bytes.end());
  // The block is added to the vector passed in, so a case can start from a value that already
  // holds elements.
  v.addBlock(area.data(), area.size());
  return v;
}

TEST(SettingsFile, vectorNodesAreSavedAsVectorTexts) {
  testing::CapturedLog logs;
  const auto text = [](const char* t) {
    // The terminating zero is part of the transferred elements, but the saved text for this case
    // is "abc" without it.
    return transferred(OX_VECTOR_ELEMENT_ASCIIZ, 0, std::vector<uint8_t>(t, t + std::strlen(t) + 1));
  };
  // No transfer makes an unknown element type; a value of another origin might.
  struct UnknownType : CoreVectorData {
    UnknownType() { setContents(9, {1, 2}); }
  };
  // A failed transfer keeps the elements the value held.
  const CoreVectorData failed = transferred(OX_VECTOR_ELEMENT_UINT8, kVectorBlockFailed, {},
                                            CoreVectorData(std::vector<uint8_t>{4, 5}));
  // Text vectors are saved with the number "6" as their type, the other kinds with a name. The log
  // column holds the message a case must cause; null means that no message is checked. The failed
  // case is still written, with the elements 4 and 5 it held before, in addition to its message.
  const struct {
    const char* leaf;
    CoreVectorData vector;
    const char* text;
    const char* type;  // nullptr: nothing written
    const char* log;
  } cases[] = {
      {"u8", CoreVectorData(std::vector<uint8_t>{1, 200}), "1,200", "uint8", nullptr},
      {"u16", CoreVectorData(std::vector<uint16_t>{65535}), "65535", "uint16", nullptr},
      {"u32", CoreVectorData(std::vector<uint32_t>{7, 8}), "7,8", "uint32", nullptr},
      {"u64", CoreVectorData(std::vector<uint64_t>{UINT64_MAX}), "18446744073709551615", "uint64", nullptr},
      {"f", CoreVectorData(std::vector<float>{0.5f, -1}), "0.5,-1", "float", nullptr},
      {"d", CoreVectorData(std::vector<double>{0.1, 2, 1e6}), "0.1,2,1e+06", "double", nullptr},
      {"text", text("abc"), "abc", "6", nullptr},
      {"cf", CoreVectorData(std::vector<std::complex<float>>{{1, 2}}), "1|2", "complex_float", nullptr},
      {"cd", CoreVectorData(std::vector<std::complex<double>>{{1.5, -2}, {0, 1}}), "1.5|-2,0|1",
       "complex_double", nullptr},
      {"empty", CoreVectorData(std::vector<double>{}), "", "double", nullptr},
      {"failed", failed, "4,5", "uint8", "Vector transfer error while saving settings. Path: nodes.failed"},
      {"odd", UnknownType(), nullptr, nullptr,
       "Unsupported CoreVectorData type 9 found while saving settings nodes.odd"},
  };
  CoreNodeTree nodes;
  for (const auto& c : cases) {
    const std::string path = std::string("/dev8291/") + c.leaf;
    nodes.getOrInsert(path) = nodeOf(path, c.vector);
  }
  // A node without records saves the value it keeps.
  auto kept = std::make_shared<oxData<CoreVectorData>>(true);
  kept->growBy(1);
  kept->setName("/dev8291/kept");
  nodes.getOrInsert("/dev8291/kept") = kept;
  ptree device;
  // The nodes are written in one call, so the cases also show that the failed and the unsupported
  // vector do not keep the others from being saved.
  writeDeviceNodes(device, nodes, "dev8291");
  for (const auto& c : cases) {
    const std::string element = std::string("nodes.") + c.leaf;
    if (c.type == nullptr) {
      // An unsupported type must leave no element at all, not an empty one.
      EXPECT_FALSE(device.get_child_optional(element)) << c.leaf;
    } else {
      EXPECT_EQ(device.get<std::string>(element), c.text) << c.leaf;
      EXPECT_EQ(device.get<std::string>(element + ".<xmlattr>.vectortype"), c.type) << c.leaf;
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(logs.contains(c.log)) << c.log;
    }
  }
  // get() throws when the element is missing, so this also proves that the node was written, with
  // empty text for its empty vector.
  EXPECT_EQ(device.get<std::string>("nodes.kept"), "");
}

TEST(SettingsFile, goldenFileSavedAgainKeepsItsBytesButTheTime) {
  const std::string golden = golden::goldenPath("settings_golden.xml");
  ptree document = readSettingsFile(golden);
  ASSERT_FALSE(document.empty());
  // Refreshes the head of the document that was read. The version must equal the one in the stored
  // file, or the bytes compared below would differ.
  ensureSettingsRoot(document, Version{1, 4, 977});
  testing::TempDir dir;
  const std::string file = dir.str() + "/again.xml";
  ptreeToFile(document, file);
  const std::regex modified("<modified>[0-9]+</modified>");
  const std::string before = fileText(golden);
  const std::string after = fileText(file);
  // Proves that the pattern matches the stored file. If it did not, the next check would compare
  // the texts with their times still in them.
  EXPECT_NE(std::regex_replace(before, modified, ""), before);
  EXPECT_EQ(std::regex_replace(after, modified, ""), std::regex_replace(before, modified, ""));
  // The texts must differ as a whole, which shows that the time was renewed.
  EXPECT_NE(after, before);
}

TEST(SettingsFile, failedSaveIsLoudAndKeepsTheOldFile) {
  testing::TempDir dir;
  const std::string file = dir.str() + "/keep.xml";
  std::ofstream(file) << "old contents\n";
  ptree document;
  // The text of 100000 characters exceeds the 1000 set as the file size limit in the child, so the
  // write fails part of the way.
  document.put("settings.big", std::string(100000, 'x'));
  // The limit is set in a child process so that it does not affect the tests that follow. Results
  // come back as exit codes: 0 for the expected message, 1 for no exception, 2 for another
  // message.
  const auto result = testing::runInChild([&] {
    limitFileSize(1000);
    const testing::Thrown thrown = testing::thrownBy<OXException>([&] { ptreeToFile(document, file); });
    if (!thrown) return 1;
    return thrown.what == "Unable to write to file " + file ? 0 : 2;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(fileText(file), "old contents\n");
  // One entry in the folder means the failed save left no partial file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A folder that does not exist cannot take the file either.
  EXPECT_THROW(ptreeToFile(document, dir.str() + "/missing/x.xml"), OXException);
}

TEST(SettingsFile, unreadableFilesReadAsEmptyDocuments) {
  testing::TempDir dir;
  testing::CapturedLog capture;
  EXPECT_TRUE(readSettingsFile(dir.str() + "/none.xml").empty());
  // A file that does not exist is an ordinary case and logs nothing. The mismatched tags and the
  // folder given as a file, tested next, also read as empty but log one message each.
  EXPECT_TRUE(capture.messages().empty());
  std::ofstream(dir.str() + "/broken.xml") << "<settings><open></settings>";
  EXPECT_TRUE(readSettingsFile(dir.str() + "/broken.xml").empty());
  EXPECT_TRUE(readSettingsFile(dir.str()).empty());
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].rfind("Error reading settings: ", 0), 0u) << messages[0];
  EXPECT_EQ(messages[1].rfind("Error during settings read-out (ignored): ", 0), 0u) << messages[1];

  // A file that is no settings file is not one that could not be read: it
  // is refused, so that a save does not replace it with an empty document.
  std::string deep;
  // Builds 30000 nested elements without closing tags. Unlike the small broken file above, this
  // one ends in an exception.
  for (int i = 0; i < 30000; ++i) deep += "<a>";
  std::ofstream(dir.str() + "/deep.xml") << deep;
  EXPECT_THROW(readSettingsFile(dir.str() + "/deep.xml"), utils::XmlFileRefusedException);
}

}  // namespace
}  // namespace orvex
