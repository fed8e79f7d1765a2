// liboxAPI.so exports exactly the functions its public header declares, all
// with C linkage, and nothing else of its own.

#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> declaredFunctions() {
  const std::string all = orvex::testing::fileText(std::string(OX_TEST_SOURCE_DIR) + "/include/oxAPI.h");
  // "OXAPI_EXPORT <return type> <name>(" possibly across white space.
  const std::regex declaration(
      R"(OXAPI_EXPORT\s+[A-Za-z_][A-Za-z_0-9]*(?:\s+|\s*\*\s*)([A-Za-z_][A-Za-z_0-9]*)\s*\()");
  std::set<std::string> names;
  for (std::sregex_iterator it(all.begin(), all.end(), declaration), end; it != end; ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

// Dynamic symbols the library defines in code or data. The linker's own
// markers and the sanitizers' bookkeeping are no symbols of the library.
std::set<std::string> exportedSymbols(const std::string& library) {
  std::istringstream lines(
      orvex::testing::readWith({"nm", "-D", "--defined-only", "--format=posix", library}));
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    std::string type;
    fields >> name >> type;
    if (type == "A") continue;
    if (name == "_init" || name == "_fini" || name.rfind("__asan", 0) == 0 ||
        name.rfind("__odr_asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 || name.rfind("___asan", 0) == 0) {
      continue;
    }
    names.insert(name);
  }
  return names;
}

TEST(ExportedSymbols, AreExactlyTheDeclaredCFunctions) {
  const std::set<std::string> declared = declaredFunctions();
  ASSERT_FALSE(declared.empty());
  EXPECT_TRUE(declared.count("oxAPIInit"));
  EXPECT_TRUE(declared.count("ReadMEMFile"));
  for (const char* name :
       {"oxAPIAllocateCompileResult", "oxAPIDeallocateCompileResult", "oxAPICompileSeqC"}) {
    EXPECT_TRUE(declared.count(name)) << name;
  }

  const std::set<std::string> exported =
      exportedSymbols(std::string(OX_TEST_BINARY_DIR) + "/src/liboxAPI.so");
  ASSERT_FALSE(exported.empty()) << "nm found nothing";
  for (const std::string& name : exported) {
    EXPECT_TRUE(declared.count(name)) << "exported but not declared: " << name;
    EXPECT_NE(name.rfind("_Z", 0), 0u) << "C++ linkage: " << name;
  }
  for (const std::string& name : declared)
    EXPECT_TRUE(exported.count(name)) << "declared but not exported: " << name;
}

}  // namespace
