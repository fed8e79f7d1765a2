/*
 * Checks the on-disk cache behind CachedParser: one record file per source content, plus an index
 * file that lists the records with their sizes and last use. A parse computes the content's digest
 * as the key, looks for a record under it, and on a miss decodes the text and stores the result.
 * Tests often build a second parser on the same folder, which learns of earlier records through
 * the index alone. Freshness depends on modification times, so files are aged by hand, and several
 * tests write index or record files themselves to reach states that normal use would not give.
 */
#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxAWG/oxAWGCompilerLib/FileDigest.hpp"

#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/archive/text_iarchive.hpp>
#include <boost/filesystem.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace orvex::awg {
namespace {

namespace fs = boost::filesystem;
using Doubles = std::vector<double>;
using Bytes = std::vector<uint8_t>;

// The index entry as Boost's own archive reads it back.
struct BoostEntry {
  // The members must be archived in the order of the index: source name, record path, size, last
  // use, key. Another order would misread every field after the first change.
  std::string fileName;
  std::string cacheFile;
  uint64_t size = 0;
  int64_t lastUsed = 0;
  std::vector<uint32_t> key;
  template <class Archive>
  void serialize(Archive& archive, unsigned /*version*/) {
    archive& fileName& cacheFile& size& lastUsed& key;
  }
};

// The cache folder is not created here, so tests can watch the parser create it or leave it alone.
class CacheTest : public ::testing::Test {
 protected:
  std::string cacheDir() const { return (dir.path() / "cache").string(); }
  std::string source(const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The file's key starts empty, which makes the parser compute the digest; a test that fills it
  // in beforehand chooses the record itself.
  WaveformPtr waveform(const std::string& path) {
    auto w = std::make_shared<Waveform>("w", Waveform::textFile, device);
    w->file = std::make_shared<Waveform::File>(path);
    return w;
  }
  // The name follows from the file's present content, so the path must be taken before a test
  // rewrites the source.
  std::string record(const std::string& path) const {
    return (fs::path(cacheDir()) / ("csv" + digestText(fileDigest(path)) + ".wave")).string();
  }
  // Moves a file's modification time, so that tests need not sleep.
  static void age(const std::string& path, std::time_t seconds) {
    fs::last_write_time(path, fs::last_write_time(path) - seconds);
  }

  DeviceConstants device = getDeviceConstants(ePXAWG);
  testing::TempDir dir;
};

TEST_F(CacheTest, LimitZeroTouchesNothing) {
  CachedParser parser(0, cacheDir());
  EXPECT_FALSE(parser.enabled());
  EXPECT_FALSE(fs::exists(cacheDir()));
  const auto w = waveform(source("a.csv", "0.5\n0.25\n"));
  parser.parseCsv(w, 2);
  EXPECT_TRUE(w->file->key.empty());
  // A lookup reports a miss by empty samples, not by an exception.
  EXPECT_TRUE(parser.lookup({1, 2}).samples.empty());
  EXPECT_FALSE(fs::exists(cacheDir()));
}

TEST_F(CacheTest, MissingParentWarnsAndSwitchesOff) {
  // The log must be captured before the parser exists, because the warning comes from its
  // constructor. Only the last folder level is created, so the missing "no" gives system error 2,
  // no such file.
  const testing::CapturedLog log;
  CachedParser parser(100, (dir.path() / "no" / "cache").string());
  EXPECT_FALSE(parser.enabled());
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_THAT(log.messages()[0],
              ::testing::ContainsRegex("Couldn't create waveform cache directory: .+ \\(system:2\\)"));
}

TEST_F(CacheTest, MissStoresARecordAndALaterParseHitsIt) {
  const std::string path = source("a.csv", "0.5 0.25\n-0.5 1.0\n");
  // Makes the source clearly older than the record about to be written; a record older than its
  // source would be dropped.
  age(path, 10);
  const std::string recordPath = record(path);
  {
    CachedParser parser(1000, cacheDir());
    const auto w = waveform(path);
    w->playConfig = 77;
    parser.parseCsv(w, 2);
    EXPECT_EQ(w->file->key, fileDigest(path));
    // Sizes are counted as two units per sample, not as bytes on disk: 4 samples make 8.
    EXPECT_EQ(parser.totalSize(), 8u);
  }
  ElfReader reader(recordPath);
  EXPECT_EQ(reader.getSection(".format").data, Bytes{'3'});
  const Bytes name = reader.getSection(".file_name").data;
  EXPECT_EQ(std::string(name.begin(), name.end()), path);
  // The channel count is four bytes, lowest first, while .config holds the number as decimal text.
  // Four samples take 32 bytes as doubles and 4 bytes of markers.
  EXPECT_EQ(reader.getSection(".channels").data, (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(reader.getSection(".marker_bits").data, (Bytes{0, 0}));
  EXPECT_EQ(reader.getSection(".config").data, (Bytes{'7', '7'}));
  EXPECT_EQ(reader.getSection(".data").size, 32u);
  EXPECT_EQ(reader.getSection(".marker").size, 4u);

  // The next compiler takes the record: the file's later content (kept
  // older than the record) is not parsed.
  const std::string record = ::orvex::testing::fileText(recordPath);
  source("a.csv", "9 9 9\n");
  age(path, 10);
  CachedParser parser(1000, cacheDir());
  const auto w = waveform(path);
  // The new text has another digest, so a computed key would miss. Presetting the stored key
  // forces the hit, and the old samples prove that the text was not read.
  w->file->key = parser.entries().begin()->first;
  parser.parseCsv(w, 2);
  EXPECT_EQ(w->signal.channels, 2);
  EXPECT_EQ(w->signal.samples, (Doubles{0.5, 0.25, -0.5, 1.0}));
  EXPECT_EQ(::orvex::testing::fileText(recordPath), record);  // a hit never rewrites
  EXPECT_TRUE(parser.entries().begin()->second.inUse);
}

// The key covers the content but not the device type, while raw words decode differently per type:
// 4 is 4/32767 for type 1 and 1/32767 for type 2. A stored result would therefore be wrong for the
// other type.
TEST_F(CacheTest, RawWordFilesAreNotStored) {
  CachedParser parser(1000, cacheDir());
  const std::string path = source("raw.csv", "4\n3\n");
  parser.parseCsv(waveform(path), 1);
  EXPECT_FALSE(fs::exists(record(path)));
  EXPECT_TRUE(parser.entries().empty());
  // The same file for the other generation decodes its own way.
  const auto w = waveform(path);
  parser.parseCsv(w, 2);
  EXPECT_EQ(w->signal.samples, (Doubles{1 / 32767.0, 0.0}));
}

TEST_F(CacheTest, StaleRecordsAreDroppedByMtimeAndByMark) {
  const std::string path = source("a.csv", "0.5\n");
  {
    CachedParser parser(1000, cacheDir());
    parser.parseCsv(waveform(path), 2);
  }
  age(record(path), 10);  // now older than its source
  {
    CachedParser parser(1000, cacheDir());
    // The lookup itself cleans up: a stale record loses both its file and its index entry.
    EXPECT_TRUE(parser.lookup(fileDigest(path)).samples.empty());
    EXPECT_FALSE(fs::exists(record(path)));
    EXPECT_TRUE(parser.entries().empty());
  }
  // A record of another format mark.
  CachedParser parser(1000, cacheDir());
  parser.store(path, fileDigest(path), 1, {0}, 0, {0.5}, {0});
  // With the source older than the record, the time check passes, so the later miss can come only
  // from the format mark.
  age(path, 10);
  EXPECT_FALSE(parser.lookup(fileDigest(path)).samples.empty());
  // Replaces the record with one that holds nothing but the mark '2', where store() writes '3'.
  ElfWriter writer(3);
  const uint8_t two = '2';
  writer.writeSection(&two, 1, ".format");
  ASSERT_TRUE(writer.save(record(path)));
  EXPECT_TRUE(parser.lookup(fileDigest(path)).samples.empty());
  EXPECT_FALSE(fs::exists(record(path)));
}

TEST_F(CacheTest, TwoFilesOfOneContentShareTheRecord) {
  const std::string first = source("a.csv", "0.5\n");
  const std::string second = source("b.csv", "0.5\n");
  age(first, 10);
  age(second, 10);
  CachedParser parser(1000, cacheDir());
  parser.parseCsv(waveform(first), 2);
  const auto w = waveform(second);
  parser.parseCsv(w, 2);
  EXPECT_EQ(w->signal.samples, Doubles{0.5});
  // The hit through b.csv leaves the entry naming a.csv, the file that was parsed first.
  EXPECT_EQ(parser.entries().begin()->second.fileName, first);
  // Freshness is judged against the file named in the entry, so removing it makes the shared
  // record stale even though b.csv is unchanged.
  fs::remove(first);
  CachedParser next(1000, cacheDir());
  next.parseCsv(waveform(second), 2);  // stale now: parsed and stored naming b
  EXPECT_EQ(next.entries().begin()->second.fileName, second);
}

TEST_F(CacheTest, EvictionDeletesOldestFirstAndStopsAtRecordsInUse) {
  fs::create_directory(cacheDir());
  // The index is written by hand to set exact last-use times. Ordered by age the keys are 2, 3, 1,
  // which differs from key order, so a walk in map order would fail the test.
  std::string index = "22 serialization::archive 19 0 0 3 0";
  const std::pair<int, int> ages[] = {{1, 300}, {2, 100}, {3, 200}};
  for (const auto& [key, lastUsed] : ages) {
    const std::string recordPath = cacheDir() + "/csv0000000" + std::to_string(key) + ".wave";
    std::ofstream(recordPath) << "x";
    // The extra "0 0" groups stand in the first entry only, because the archive writes its class
    // information once per type. Each string is preceded by its length.
    index += std::string(key == 1 ? " 0 0" : "") + " 1 0 " + std::to_string(key) + (key == 1 ? " 0 0" : "") +
             " 1 f " + std::to_string(recordPath.size()) + " " + recordPath + " 200 " +
             std::to_string(lastUsed) + " 1 0 " + std::to_string(key);
  }
  std::ofstream(cacheDir() + "/index") << index << "\n";
  CachedParser parser(1000, cacheDir());
  ASSERT_EQ(parser.entries().size(), 3u);
  ASSERT_EQ(parser.totalSize(), 600u);

  // 600 + 600 is over the limit of 1000; dropping key 2 with its 200 units leaves exactly 1000,
  // which is allowed.
  parser.store("g", {9}, 1, {0}, 0, Doubles(300, 0.1), Bytes(300, 0));  // 600 units: the oldest goes
  EXPECT_FALSE(fs::exists(cacheDir() + "/csv00000002.wave"));
  EXPECT_TRUE(fs::exists(cacheDir() + "/csv00000001.wave"));
  EXPECT_TRUE(fs::exists(cacheDir() + "/csv00000003.wave"));
  EXPECT_EQ(parser.totalSize(), 1000u);

  // Then 3 and 1 go, and the walk stops at 9, which this object stored.
  parser.store("h", {10}, 1, {0}, 0, Doubles(300, 0.1), Bytes(300, 0));
  EXPECT_FALSE(fs::exists(cacheDir() + "/csv00000001.wave"));
  EXPECT_FALSE(fs::exists(cacheDir() + "/csv00000003.wave"));
  EXPECT_EQ(parser.entries().size(), 2u);
  EXPECT_TRUE(parser.entries().count({9}));
  EXPECT_TRUE(parser.entries().count({10}));
  // Records in use are kept even over the limit: 1000 + 600 - 200 - 200 leaves 1200 against 1000.
  EXPECT_EQ(parser.totalSize(), 1200u);
}

TEST_F(CacheTest, TooLargeAloneDeletesEverythingAndStoresNothing) {
  {
    CachedParser parser(100, cacheDir());
    parser.store("f", {1}, 1, {0}, 0, Doubles(10, 0.1), Bytes(10, 0));
  }
  const std::string old = cacheDir() + "/csv00000001.wave";
  ASSERT_TRUE(fs::exists(old));
  // A new parser reads record 1 back from the index, where it no longer counts as in use.
  CachedParser parser(100, cacheDir());
  // 100 samples make 200 units, more than the whole limit of 100, so even an empty cache could not
  // take them.
  parser.store("g", {2}, 1, {0}, 0, Doubles(100, 0.1), Bytes(100, 0));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(cacheDir() + "/csv00000002.wave"));
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_EQ(parser.totalSize(), 0u);
}

TEST_F(CacheTest, IndexIsTheTextArchiveByteForByte) {
  CachedParser parser(1000, cacheDir());
  parser.store("a b", {1, 2}, 1, {0}, 0, Doubles(2, 0.1), Bytes(2, 0));
  parser.store("c", {3}, 1, {0}, 0, Doubles(1, 0.1), Bytes(1, 0));
  const std::string index = ::orvex::testing::fileText(cacheDir() + "/index");
  // A record's name holds eight digits per key word, so {1, 2} becomes 0000000100000002.
  const std::string r12 = cacheDir() + "/csv0000000100000002.wave", r3 = cacheDir() + "/csv00000003.wave";
  // The last-use times come from the clock and must be read from the entries; the rest of the
  // expected text is fixed.
  const int64_t t12 = parser.entries().at({1, 2}).lastUsed, t3 = parser.entries().at({3}).lastUsed;
  EXPECT_EQ(index, "22 serialization::archive 19 0 0 2 0 0 0 2 0 1 2 0 0 3 a b " +
                       std::to_string(r12.size()) + " " + r12 + " 4 " + std::to_string(t12) +
                       " 2 0 1 2 1 0 3 1 c " + std::to_string(r3.size()) + " " + r3 + " 2 " +
                       std::to_string(t3) + " 1 0 3\n");
  // Reading the file with Boost as well shows that the layout is a real archive and not just text
  // that the parser alone understands.
  std::map<std::vector<uint32_t>, BoostEntry> read;
  {
    std::ifstream in(cacheDir() + "/index");
    boost::archive::text_iarchive archive(in);
    archive >> read;
  }
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at({1, 2}).fileName, "a b");
  EXPECT_EQ(read.at({1, 2}).cacheFile, r12);
  EXPECT_EQ(read.at({3}).size, 2u);
  EXPECT_EQ(read.at({3}).lastUsed, t3);
  EXPECT_EQ(read.at({3}).key, std::vector<uint32_t>{3});

  CachedParser again(1000, cacheDir());
  EXPECT_EQ(again.entries().size(), 2u);
  EXPECT_EQ(again.entries().at({1, 2}).fileName, "a b");
  EXPECT_EQ(again.totalSize(), 6u);
  // The in-use mark belongs to one parser object and is not saved in the index.
  EXPECT_FALSE(again.entries().at({3}).inUse);
}

// The four cases are a different archive version, a wrong signature, an empty file and an entry
// cut off in the middle. Each empties the folder, unrelated files included, but keeps the folder
// itself and leaves the cache switched on.
TEST_F(CacheTest, DamagedIndexWipesTheFolder) {
  for (const std::string& index : {std::string("22 serialization::archive 20 0 0 0 0\n"),
                                   std::string("22 serialization::archivX 19 0 0 0 0\n"), std::string(""),
                                   std::string("22 serialization::archive 19 0 0 2 0 0 0 1 0 1 0 0 1 a")}) {
    // From the second round on the folder already exists, which create_directory accepts without
    // an error.
    fs::create_directory(cacheDir());
    std::ofstream(cacheDir() + "/index") << index;
    std::ofstream(cacheDir() + "/other") << "user data";
    CachedParser parser(1000, cacheDir());
    EXPECT_TRUE(parser.entries().empty()) << index;
    EXPECT_TRUE(fs::is_directory(cacheDir())) << index;
    EXPECT_FALSE(fs::exists(cacheDir() + "/other")) << index;
    EXPECT_TRUE(parser.enabled());
  }
}

// The path in an index entry is not used for deleting or reading; the parser derives the record's
// path from the key. Otherwise an edited index could make eviction remove a user's file.
TEST_F(CacheTest, ForeignRecordPathsInTheIndexAreNeverDeleted) {
  const std::string precious = source("precious.txt", "keep me");
  fs::create_directory(cacheDir());
  // An index that lists the user's file as the record of key 1, too old to stay.
  std::ofstream(cacheDir() + "/index") << "22 serialization::archive 19 0 0 1 0 0 0 1 0 1 0 0 1 f "
                                       << precious.size() << " " << precious << " 5000 0 1 0 1\n";
  CachedParser parser(1000, cacheDir());  // evicts at once: 5000 > 1000
  EXPECT_TRUE(parser.entries().empty());
  EXPECT_TRUE(fs::exists(precious));
  std::ofstream(cacheDir() + "/index") << "22 serialization::archive 19 0 0 1 0 0 0 1 0 1 0 0 1 f "
                                       << precious.size() << " " << precious << " 5 0 1 0 1\n";
  // This time the size of 5 fits, so the entry survives construction and the lookup has to deal
  // with the foreign path.
  CachedParser other(1000, cacheDir());
  EXPECT_TRUE(other.lookup({1}).samples.empty());  // no record at the key's own path
  EXPECT_TRUE(fs::exists(precious));
}

}  // namespace
}  // namespace orvex::awg
