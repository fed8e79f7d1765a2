/*
 * Drives one const NodeProps from eight threads at once and compares its answers with expected
 * ones. In the first test these come from a second instance on its own context, in the second from
 * plain arithmetic. The threads only bump an atomic mismatch counter, and the gtest checks run on
 * the main thread after the joins. The first test then also reads the context's report counts,
 * which show whether racing lookups reported an unknown path more than once.
 */
#include "nodes/common/node_props.hpp"

#include "text_context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace orvex {
namespace {

// Every module thread looks up paths on the one shared instance; the answers
// must not depend on who asked first, and unknown paths are reported once.
TEST(NodePropsConcurrency, ManyThreadsLookUpAtOnce) {
  const auto context = std::make_shared<testing::TextContext>();
  const NodeProps props(context);
  const NodeProps reference(std::make_shared<testing::TextContext>());

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> paths;
  // Three devices times four indexes times four paths gives 48 paths. Twelve of them, one per
  // device and index, are the unknown ones expected in the reports at the end.
  for (int device : {8, 2042, 12000}) {
    for (int index = 0; index < 4; ++index) {
      const std::string base = "/dev" + std::to_string(device);
      const std::string i = std::to_string(index);
      paths.push_back(base + "/demods/" + i + "/rate");
      paths.push_back(base + "/auxouts/" + i + "/outputselect");
      paths.push_back(base + "/qachannels/" + i + "/generator/waveforms/" + i + "/wave");
      paths.push_back(base + "/unknown/" + i);
    }
  }

  std::atomic<int> mismatches{0};
  // Holds all threads back until the last one exists. Without it the early threads could fill the
  // cache alone, and few first lookups would collide.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Each thread walks the paths in its own order to collide on inserts.
        for (std::size_t k = 0; k < paths.size(); ++k) {
          // With 48 paths, thread 0 steps by 1 and thread 1 by 2. In round 0 thread 1 therefore
          // sees only the even positions, and the shift by round brings in the odd ones.
          const std::string& path = paths[(k * (t + 1) + round) % paths.size()];
          const std::string device = (t % 2) ? "VRXLI" : "TRQQA4";
          if (props.findItem(path).props() != reference.findItem(path).props()) ++mismatches;
          if (props.getProperty(path, "unit", device) != reference.getProperty(path, "unit", device))
            ++mismatches;
          // Compares addresses, so an equal but separate preprocessor object would count as a
          // mismatch.
          if (&props.getPreprocessor(path, device) != &defaultValuePreprocessor()) ++mismatches;
          if (props.resolveKeywordValue(path, device, "awg", "") !=
              reference.resolveKeywordValue(path, device, "awg", "")) {
            ++mismatches;
          }
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  for (const auto& [path, count] : context->reported()) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(context->reported().size(), 12u);
}

TEST(NodePropsConcurrency, ExpressionsOnManyThreads) {
  const auto custom = [](const boost::property_tree::ptree::value_type& e) { return e.first == "label"; };
  // The leaf pattern repeats the device group, because p1 and p2 are the leaf's own captures: the
  // device number and the channel number.
  const NodeProps props(std::make_shared<testing::TextContext>(testing::document(R"xml(
    <branchRule match="/dev([0-9]+)"><desc>Device</desc>
      <leafRule match="/dev([0-9]+)/ch([0-9]+)"><label>${p1*1000+p2}</label></leafRule>
    </branchRule>)xml"),
                                                               custom));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 200; ++n) {
        const int device = t + 1;
        const std::string path = "/dev" + std::to_string(device) + "/ch" + std::to_string(n);
        // Thread 2 asks for "/dev3/ch17" and must get 3*1000+17 = "3017". Each thread has its own
        // device number, so the threads insert different items into one cache at the same time.
        if (props.getText(path, "label") != std::to_string(device * 1000 + n)) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace orvex
