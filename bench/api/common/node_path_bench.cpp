// Node-path validation runs once for every exported call that takes a path.
// The check for disallowed characters can be a regular-expression search or a
// direct scan; both are measured here on the same mix of paths, and the
// program refuses to run when the two disagree on any of them.

#include "api/common/node_path.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::vector<std::string>& pathMix() {
  static const std::vector<std::string> paths = {
      "/dev1234/demods/0/sample",
      "/dev1234/demods/1/sample",
      "/dev2000/sigouts/1/enables/*",
      "/dev2000/sigouts/0/amplitudes/3",
      "/DEV1234/DEMODS/0/SAMPLE",
      "/Dev3001/Oscs/0/Freq",
      "/dev8123/qachannels/0/readout/result/data/15/wave",
      "/dev8123/awgs/0/waveform/waves/12",
      "/dev1234/system/fwrevision",
      "/ox/about/revision",
      "/dev1234/scopes/0/wave",
      "dev1234/auxins/0/sample/",
      "/dev1234/features/devtype.x",
      "/dev1234//demods/0/sample",  // invalid: "//"
      "/dev1234/demods-0/sample",   // invalid: '-'
      "/dev1234/a.b/c",             // invalid: dot before the leaf
  };
  return paths;
}

std::vector<std::string> lowerCased(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (std::string p : paths) {
    for (char& c : p) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back(p);
  }
  return out;
}

// The same search as a regular expression (ECMAScript grammar).
std::optional<std::string> illegalPartByRegex(const std::string& path) {
  static const std::regex pattern(R"([^a-z0-9\/\.\*_]|//)", std::regex::ECMAScript | std::regex::optimize);
  std::smatch match;
  if (std::regex_search(path, match, pattern)) {
    return match.str();
  }
  return std::nullopt;
}

bool variantsAgree() {
  std::vector<std::string> inputs = lowerCased(pathMix());
  for (const char* extra : {"", "/", "*", "//", "/a-//", "/a//-", "/a b", "/\xC3\xA9", "///", "/a/"}) {
    inputs.emplace_back(extra);
  }
  for (const std::string& path : inputs) {
    const auto scan = orvex::detail::findIllegalPathPart(path);
    const auto regex = illegalPartByRegex(path);
    if (scan.has_value() != regex.has_value() || (scan && std::string(*scan) != *regex)) {
      std::fprintf(stderr, "scan and regex disagree on '%s'\n", path.c_str());
      return false;
    }
  }
  return true;
}

const bool kChecked = [] {
  if (!variantsAgree()) std::abort();
  return true;
}();

void BM_IllegalPartScan(benchmark::State& state) {
  const auto paths = lowerCased(pathMix());
  for (auto _ : state) {
    for (const auto& p : paths) {
      benchmark::DoNotOptimize(orvex::detail::findIllegalPathPart(p));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_IllegalPartScan);

void BM_IllegalPartRegex(benchmark::State& state) {
  const auto paths = lowerCased(pathMix());
  for (auto _ : state) {
    for (const auto& p : paths) {
      benchmark::DoNotOptimize(illegalPartByRegex(p));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_IllegalPartRegex);

// The whole constructor over the mix, the refused paths included.
void BM_NodePathMix(benchmark::State& state) {
  const auto& paths = pathMix();
  for (auto _ : state) {
    for (const auto& p : paths) {
      try {
        orvex::NodePath path(p);
        benchmark::DoNotOptimize(path.str().data());
      } catch (const orvex::OXIllegalPathException&) {
      }
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_NodePathMix);

// The common case: valid, already normalised paths.
void BM_NodePathValid(benchmark::State& state) {
  const std::vector<std::string> paths(pathMix().begin(), pathMix().begin() + 4);
  for (auto _ : state) {
    for (const auto& p : paths) {
      orvex::NodePath path(p);
      benchmark::DoNotOptimize(path.str().data());
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_NodePathValid);

}  // namespace
