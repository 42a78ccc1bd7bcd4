// The POSIX body's profile reader: through the fault table, so its failures
// reach it; only regular files of at most 16 MiB, so a FIFO, a device or a
// huge file gives the defaults at once; one parse per file and stamp, so N
// keys cost one read; a changed file read again, to the nanosecond.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Puts the live system table back whatever a test swapped in.
class ProfileFaults : public Scratch {
 protected:
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    Scratch::TearDown();
  }
};

std::string Value(const char* section, const char* key, const std::string& file) {
  char buf[64];
  plat::ProfileString(section, key, "<default>", buf, sizeof buf, file.c_str());
  return buf;
}

// Sets the modification time of path to seconds and nanoseconds.
void SetTime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = nanoseconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Counts the opens that go through the table.
std::atomic<int> g_opens{0};
plat::FileHandle CountingOpen(const char* path, int kind) {
  ++g_opens;
  return plat::DefaultSys().open(path, kind);
}

TEST_F(ProfileFaults, AFileThatCannotBeReadGivesTheDefault) {
  WriteFile(Path("a.ini"), "[S]\nk=v\n");
  plat::Sys().read = [](plat::FileHandle, void*, uint32_t) -> int64_t { return -1; };
  char buf[8];
  EXPECT_EQ(plat::ProfileString("S", "k", "def", buf, sizeof buf, Path("a.ini").c_str()), 3u);
  EXPECT_STREQ(buf, "def");

  plat::Sys() = plat::DefaultSys();
  plat::Sys().open = [](const char*, int) { return plat::kInvalidFile; };
  EXPECT_EQ(plat::ProfileInt("S", "k", 5, Path("a.ini").c_str()), 5);
}

TEST_F(ProfileFaults, OnlyRegularFilesOfAtMost16MiBAreRead) {
  ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  // Exactly the limit is read; one byte more is not.
  std::string limit = "[S]\nk=7\n";
  limit.resize(16u << 20, ';');
  WriteFile(Path("limit.ini"), limit);
  WriteFile(Path("big.ini"), limit + ";");
  std::string huge = "[S]\nk=7\n";
  huge.resize(17u << 20, '\n');
  WriteFile(Path("huge.ini"), huge);
  ASSERT_TRUE(plat::CreateFolder(Path("folder.ini").c_str()));
  const struct {
    std::string file;
    bool read;
  } cases[] = {
      {Path("fifo.ini"), false},  // never opened, so never waited on
      {"/dev/zero", false},
      {"/dev/null", false},
      {Path("folder.ini"), false},
      {Path("huge.ini"), false},
      {Path("big.ini"), false},
      {Path("limit.ini"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Value("S", "k", c.file), c.read ? "7" : "<default>");
    EXPECT_EQ(plat::ProfileInt("S", "k", 9, c.file.c_str()), c.read ? 7 : 9);
  }
}

TEST_F(ProfileFaults, ManyKeysCostOneRead) {
  std::string text = "[Files]\n";
  const int kKeys = 8000;
  for (int i = 0; i < kKeys; ++i)
    text += "File" + std::to_string(i) + "=/src/photo" + std::to_string(i) + ".jpg\n";
  const std::string file = Path("list.ini");
  WriteFile(file, text);
  SetTime(file, ::time(nullptr) - 60, 0);  // settled: its stamp shows any change
  g_opens = 0;
  plat::Sys().open = CountingOpen;
  int wrong = 0;
  for (int i = 0; i < kKeys; ++i) {
    std::string key = "file" + std::to_string(i);
    if (Value("FILES", key.c_str(), file) != "/src/photo" + std::to_string(i) + ".jpg") ++wrong;
  }
  EXPECT_EQ(Value("Files", "File8000", file), "<default>");
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(g_opens.load(), 1);
}

// Rewritten with the same size: a new time (even within the same second) is
// seen; two writes just now within one tick of the file system's clock,
// which gives both the same time, are told apart by their content.
TEST_F(ProfileFaults, ARewrittenFileIsReadAgain) {
  const std::string file = Path("job.ini");
  const time_t past = ::time(nullptr) - 60;
  struct timespec now;
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  const struct {
    const char* content;
    bool setTime;
    time_t seconds;
    long nanoseconds;
  } steps[] = {
      {"[S]\nk=one\n", true, past, 100},
      {"[S]\nk=two\n", true, past + 1, 100},  // a new second
      {"[S]\nk=six\n", true, past + 1, 200},  // the same second, 100 ns later
      {"[S]\nk=ten\n", false, 0, 0},          // now, as the system stamps it
      // One tick of the clock, twice: a stamp that recent cannot show the
      // change. (Ahead of now, so that it stays recent however slow this is.)
      {"[S]\nk=new\n", true, now.tv_sec + 5, now.tv_nsec},
      {"[S]\nk=end\n", true, now.tv_sec + 5, now.tv_nsec},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.content);
    WriteFile(file, s.content);
    if (s.setTime) SetTime(file, s.seconds, s.nanoseconds);
    const std::string want = std::string(s.content).substr(6, 3);
    EXPECT_EQ(Value("S", "k", file), want);
    EXPECT_EQ(Value("S", "k", file), want);
  }
}

TEST_F(ProfileFaults, FilesAreKeptApart) {
  for (int i = 0; i < 6; ++i) {
    WriteFile(Path("f" + std::to_string(i) + ".ini"), "[S]\nk=" + std::to_string(i) + "\n");
    SetTime(Path("f" + std::to_string(i) + ".ini"), ::time(nullptr) - 60, 0);
  }
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(plat::ProfileInt("S", "k", -1, Path("f" + std::to_string(i) + ".ini").c_str()), i);
    }
}

TEST_F(ProfileFaults, AMissingFileKeepsItsReason) {
  plat::SetLastError(0);
  EXPECT_EQ(Value("S", "k", Path("missing.ini")), "<default>");
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
}

}  // namespace
