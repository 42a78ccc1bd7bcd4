// The shared library's face: exactly the two entry points, and it needs the
// archive library to load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "support/scratch.h"

namespace {

using testing_support::Scratch;

std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

// Defined dynamic symbols of a shared object (absolute version nodes left out).
std::set<std::string> ExportedSymbols(const std::string& lib) {
  std::set<std::string> names;
  std::string cmd = "nm -D --defined-only '" + lib + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, type, name;
    if (in >> addr >> type >> name && type != "A") names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(Exports, OnlyTheTwoEntryPointsUnderTheirDecoratedNames) {
  ASSERT_FALSE(OutDir().empty());
  std::set<std::string> expected = {"_Z7MakeEXEPc", "_Z9MakeEXE32Pcii"};
  EXPECT_EQ(ExportedSymbols(OutDir() + "/libTralvo32.so"), expected);
}

TEST(Exports, ArchiveLibraryHasItsTwoPlainEntries) {
  std::set<std::string> expected = {"GetZipDllVersion", "ZipDllExec"};
  EXPECT_EQ(ExportedSymbols(OutDir() + "/libpack.so"), expected);
}

class Loading : public Scratch {};

// Runs the load probe on lib; its exit status, and what it printed.
int Probe(const std::string& lib, std::string* said) {
  std::string cmd = std::string("'") + LOAD_PROBE + "' '" + lib + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[1024];
  while (fgets(line, sizeof line, p)) *said += line;
  return pclose(p);
}

TEST_F(Loading, TheLibraryDoesNotLoadWithoutTheArchiveLibrary) {
  for (const char* name : {"libTralvo32.so", "libplatform.so"})
    fs::copy_file(fs::path(OutDir()) / name, dir_ / name);
  std::string said;
  EXPECT_NE(Probe(Path("libTralvo32.so"), &said), 0);
  EXPECT_NE(said.find("libpack"), std::string::npos) << said;

  fs::copy_file(fs::path(OutDir()) / "libpack.so", dir_ / "libpack.so");
  said.clear();
  EXPECT_EQ(Probe(Path("libTralvo32.so"), &said), 0) << said;
}

}  // namespace
