// The support modules take their loader's services: refused until they are
// attached, and refused for a table of another build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "module_file.h"
#include "modules.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

// Loads each support module from the folder TRALVO_OUT_DIR names and repeats one call, on a
// missing source, as the module goes through three states: no services, refused services, accepted
// services. The message alone tells which check answered. The order matters, because the result of
// an attach stays with the loaded module and the unattached state can be seen only before the
// first attempt. An unset variable gives an empty folder name, which ends the test at once.
std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

class SupportModules : public testing_support::Scratch {};

// One module: its file and a call of its main entry on a missing source
// ("no-such-record.bin") into the folder dest, giving the message or "(done)".
struct Module {
  const char* name;
  // Looks up the entry by name and casts it to the module's own signature, which lets one loop
  // drive modules whose calls take different arguments.
  std::function<std::string(plat::ModuleHandle, const std::string& dest)> tried;
};

std::string Said(int r, const char* error) { return r != 0 ? std::string(error) : std::string("(done)"); }

TEST_F(SupportModules, ModulesRefuseUntilServicesOfTheirBuildAreAttached) {
  ASSERT_FALSE(OutDir().empty());
  const Module modules[] = {
      {viewer::kUnpackName,
       [](plat::ModuleHandle m, const std::string& dest) {
         auto unpack = reinterpret_cast<UnpackArchiveFn>(plat::ModuleEntry(m, viewer::kUnpackEntry));
         if (!unpack) return std::string("(no entry)");
         char error[256] = "";
         return Said(unpack("no-such-record.bin", 0, 10, dest.c_str(), 0, nullptr, nullptr, error, sizeof error), error);
       }},
      {viewer::kExpandName,
       [](plat::ModuleHandle m, const std::string& dest) {
         auto expand = reinterpret_cast<ExpandRecordFn>(plat::ModuleEntry(m, viewer::kExpandEntry));
         if (!expand) return std::string("(no entry)");
         char error[256] = "";
         return Said(expand("no-such-record.bin", 0, 10, dest.c_str(), "never-made.txt", 0, error, sizeof error), error);
       }},
  };
  for (const Module& module : modules) {
    SCOPED_TRACE(module.name);
    const std::string path = OutDir() + "/" + module.name;
    char why[512] = "";
    plat::ModuleHandle m = plat::LoadModule(path.c_str(), why, sizeof why);
    ASSERT_NE(m, nullptr) << why;
    auto attach = reinterpret_cast<AttachServicesFn>(plat::ModuleEntry(m, viewer::kAttachEntry));
    ASSERT_NE(attach, nullptr);
    EXPECT_NE(module.tried(m, dir_.string()).find("before the program that loaded it gave it its services"), std::string::npos)
        << module.tried(m, dir_.string());

    struct Case {
      const char* what;
      uint32_t size, version;
    };
    // Each case spoils one field and keeps the other right, so size and version are both shown to
    // be checked.
    const Case cases[] = {{"a smaller table", sizeof(ModuleServices) - 4, viewer::kServicesVersion},
                          {"another version", sizeof(ModuleServices), viewer::kServicesVersion + 1}};
    char error[256];
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ModuleServices other = viewer::LoaderServices();
      other.size = c.size;
      other.version = c.version;
      EXPECT_NE(attach(&other, error, sizeof error), 0);
      EXPECT_NE(std::string(error).find("of another build"), std::string::npos) << error;
      // A refused table leaves its mark: later calls report the other build, no longer the missing
      // services.
      EXPECT_NE(module.tried(m, dir_.string()).find("of another build"), std::string::npos) << module.tried(m, dir_.string());
    }

    // An earlier refusal is not final; the right table is still accepted on the same handle.
    ASSERT_EQ(attach(&viewer::LoaderServices(), error, sizeof error), 0) << error;
    // Now the module's own refusal: the source cannot be read.
    EXPECT_NE(module.tried(m, dir_.string()).find("no-such-record.bin"), std::string::npos) << module.tried(m, dir_.string());
    plat::UnloadModule(m);
    EXPECT_TRUE(fs::is_empty(dir_));  // nothing of a refused call stays
  }
}

}  // namespace
