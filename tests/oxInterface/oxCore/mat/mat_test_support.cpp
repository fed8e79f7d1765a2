#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_tree.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

namespace orvex::mat::test {

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  std::string pair;
  for (const char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    pair += c;
    if (pair.size() == 2) {
      bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
      pair.clear();
    }
  }
  return bytes;
}

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string bytes;
  for (const std::uint32_t v : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  }
  return bytes;
}

std::string sizedBytes(MATBase& element) {
  updateByteCounts(element);
  std::ostringstream out;
  element.serialize(out);
  return out.str();
}

void writeMatFile(const std::string& path, const MATBase& root) {
  std::string head(124, ' ');
  const std::string text = "MATLAB 5.0 MAT-file, written by the liboxAPI tests";
  head.replace(0, text.size(), text);
  head += std::string("\x00\x01IM", 4);
  std::ofstream out(path, std::ios::binary);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  root.serializeTop(out);
  ASSERT_TRUE(out.good()) << path;
}

std::string runCommand(const std::string& command) {
  // The error output goes to a file of its own, shown only on failure: the
  // readers print notes there that are no part of the result.
  char errorPath[] = "/tmp/ox_mat_stderr_XXXXXX";
  const int errorFile = ::mkstemp(errorPath);
  if (errorFile >= 0) ::close(errorFile);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      ::popen((command + " 2>'" + errorPath + "'").c_str(), "r"), ::pclose);
  std::string output;
  if (pipe) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, got);
  }
  const int status = pipe ? ::pclose(pipe.release()) : -1;
  std::ifstream errors(errorPath);
  const std::string errorText((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  ::unlink(errorPath);
  EXPECT_EQ(status, 0) << command << "\n" << output << "\n" << errorText;
  return output;
}

std::string pythonCommand() {
  // Debian's interpreter, which sees Debian's numpy and scipy; a python3
  // earlier on PATH (a per-user installation) may lack them.
  return "/usr/bin/python3";
}

std::string fixture(const std::string& arguments) {
  return runCommand("/usr/bin/python3 '" OX_TEST_DATA_DIR "/mat/mat_fixtures.py' " + arguments);
}

}  // namespace orvex::mat::test
