// Files of the POSIX body that are not regular files or folders: FIFOs,
// sockets, devices and symbolic links, as opened, listed and described; and
// the reasons failing calls keep.
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::List;
using testing_support::Scratch;
using testing_support::WriteFile;

class SpecialFiles : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    WriteFile(Path("file.txt"), "content");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(MakeSocket(Path("socket")));
    fs::create_symlink("file.txt", dir_ / "to-file");
    fs::create_symlink("folder", dir_ / "to-folder");
    fs::create_symlink("nothing-there", dir_ / "dangling");
    fs::create_symlink("fifo", dir_ / "to-fifo");
  }
  void TearDown() override {
    if (socket_ >= 0) ::close(socket_);
    Scratch::TearDown();
  }

  bool MakeSocket(const std::string& path) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (socket_ < 0 || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return ::bind(socket_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  }

  int socket_ = -1;
};

constexpr uint32_t kFile = plat::kAttrNormal;
constexpr uint32_t kLink = plat::kAttrReparsePoint;

// What each kind of entry is: its attributes (listed and asked for alone),
// and whether it opens for reading, with the reason when it does not.
struct Case {
  const char* name;
  uint32_t attributes;
  int openError;  // 0: opens
};

const Case kCases[] = {
    {"file.txt", kFile, 0},
    {"folder", plat::kAttrDirectory, EISDIR},
    {"fifo", plat::kAttrDevice, EOPNOTSUPP},
    {"socket", plat::kAttrDevice, ENXIO},
    {"to-file", kFile | kLink, 0},
    {"to-folder", plat::kAttrDirectory | kLink, EISDIR},
    {"to-fifo", plat::kAttrDevice | kLink, EOPNOTSUPP},
    {"dangling", kLink, ENOENT},
};

TEST_F(SpecialFiles, EachKindHasItsAttributesListedOrAlone) {
  std::vector<plat::FindData> all;
  List(Path("*"), &all);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::PathAttributes(Path(c.name).c_str()), c.attributes);
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const plat::FindData& d) { return std::string(d.name) == c.name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->attributes, c.attributes);
    // A pattern that names the entry alone gives the same.
    std::vector<plat::FindData> one;
    EXPECT_EQ(List(Path(c.name), &one), std::vector<std::string>{c.name});
    if (!one.empty()) {
      EXPECT_EQ(one[0].attributes, c.attributes);
    }
  }
  // A link's size and time are its target's; a dangling link has none.
  auto link = std::find_if(all.begin(), all.end(), [](const plat::FindData& d) {
    return std::string(d.name) == "to-file";
  });
  ASSERT_NE(link, all.end());
  EXPECT_EQ(link->size, 7u);
  EXPECT_EQ(plat::PathAttributes(Path("missing").c_str()), plat::kNoAttributes);
}

// Reading a FIFO, a socket or a device never blocks and never starts: only
// regular files open, and the reason says why the others do not.
TEST_F(SpecialFiles, OnlyRegularFilesOpen) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    plat::FileHandle h = plat::OpenRead(Path(c.name).c_str());
    if (c.openError == 0) {
      ASSERT_NE(h, plat::kInvalidFile);
      char buf[16];
      uint32_t got = 0;
      EXPECT_TRUE(plat::ReadBytes(h, buf, sizeof buf, &got));  // blocking again, all there
      EXPECT_EQ(std::string(buf, got), "content");
      plat::CloseFile(h);
    } else {
      EXPECT_EQ(h, plat::kInvalidFile);
      EXPECT_EQ(plat::LastError(), c.openError) << plat::ErrorText();
    }
  }
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(plat::OpenRead(device), plat::kInvalidFile);
    EXPECT_EQ(plat::LastError(), EOPNOTSUPP);
  }
  // Writing to a FIFO nobody reads fails at once instead of waiting for a reader.
  EXPECT_EQ(plat::CreateAlways(Path("fifo").c_str()), plat::kInvalidFile);
  EXPECT_EQ(plat::LastError(), ENXIO);
  EXPECT_EQ(plat::OpenReadWrite(Path("fifo").c_str()), plat::kInvalidFile);
  EXPECT_EQ(plat::LastError(), EOPNOTSUPP);
}

using Reasons = Scratch;

TEST_F(Reasons, FailingCallsKeepTheSystemsReason) {
  WriteFile(Path("file"), "x");
  fs::create_directory(dir_ / "full");
  WriteFile(Path("full/inside"), "x");
  char buf[64];
  const struct {
    const char* what;
    std::function<bool()> fails;
    int error;
  } calls[] = {
      {"open a missing file",
       [&] { return plat::OpenRead(Path("missing").c_str()) == plat::kInvalidFile; }, ENOENT},
      {"create below a file",
       [&] { return plat::CreateAlways(Path("file/x").c_str()) == plat::kInvalidFile; }, ENOTDIR},
      {"create an existing file",
       [&] { return plat::CreateNew(Path("file").c_str()) == plat::kInvalidFile; }, EEXIST},
      {"delete a folder", [&] { return !plat::DeletePath(Path("full").c_str()); }, EISDIR},
      {"remove a full folder", [&] { return !plat::RemoveFolder(Path("full").c_str()); },
       ENOTEMPTY},
      {"make an existing folder", [&] { return !plat::CreateFolder(Path("full").c_str()); },
       EEXIST},
      {"move a missing file",
       [&] { return !plat::MovePath(Path("missing").c_str(), Path("b").c_str()); }, ENOENT},
      {"time of a missing file", [&] { return !plat::SetPathModTime(Path("missing").c_str(), 0); },
       ENOENT},
      {"attributes of a missing file",
       [&] { return plat::PathAttributes(Path("missing").c_str()) == plat::kNoAttributes; },
       ENOENT},
      {"enter a file", [&] { return !plat::SetCwd(Path("file").c_str()); }, ENOTDIR},
      {"list a missing folder",
       [&] {
         plat::FindData d;
         return plat::FindFirst(Path("missing/*").c_str(), &d) == nullptr;
       },
       ENOENT},
      {"short form of a missing file",
       [&] { return plat::ShortPath(Path("missing").c_str(), buf, sizeof buf) == 0; }, ENOENT},
      {"short form below a file",
       [&] { return plat::ShortPath(Path("file/").c_str(), buf, sizeof buf) == 0; }, ENOTDIR},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    plat::SetLastError(0);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(plat::LastError(), c.error) << plat::ErrorText();
  }
}

}  // namespace
