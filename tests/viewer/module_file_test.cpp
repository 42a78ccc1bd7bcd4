// A support module that takes its loader's services: refused until they are
// attached, and refused for a table of another build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module_file.h"
#include "modules.h"
#include "platform.h"

namespace {

std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

TEST(ModuleServices, UnpackRefusesUntilServicesOfItsBuildAreAttached) {
  ASSERT_FALSE(OutDir().empty());
  const std::string path = OutDir() + "/" + viewer::kUnpackName;
  char why[512] = "";
  plat::ModuleHandle module = plat::LoadModule(path.c_str(), why, sizeof why);
  ASSERT_NE(module, nullptr) << why;
  auto attach = reinterpret_cast<AttachServicesFn>(plat::ModuleEntry(module, viewer::kAttachEntry));
  auto unpack = reinterpret_cast<UnpackArchiveFn>(plat::ModuleEntry(module, viewer::kUnpackEntry));
  ASSERT_TRUE(attach && unpack);
  char error[256];
  auto tried = [&] {
    error[0] = '\0';
    const int r = unpack("no-such-archive.zip", 0, 10, ".", 0, nullptr, nullptr, error, sizeof error);
    return r != 0 ? std::string(error) : std::string("(unpacked)");
  };
  EXPECT_NE(tried().find("before the program that loaded it gave it its services"), std::string::npos) << error;

  struct Case {
    const char* what;
    uint32_t size, version;
  };
  const Case cases[] = {{"a smaller table", sizeof(ModuleServices) - 4, viewer::kServicesVersion},
                        {"another version", sizeof(ModuleServices), viewer::kServicesVersion + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleServices other = viewer::LoaderServices();
    other.size = c.size;
    other.version = c.version;
    EXPECT_NE(attach(&other, error, sizeof error), 0);
    EXPECT_NE(std::string(error).find("of another build"), std::string::npos) << error;
    EXPECT_NE(tried().find("of another build"), std::string::npos) << error;
  }

  ASSERT_EQ(attach(&viewer::LoaderServices(), error, sizeof error), 0) << error;
  EXPECT_NE(tried().find("no-such-archive.zip"), std::string::npos) << error;  // the reader's own refusal
  plat::UnloadModule(module);
}

}  // namespace
