// The stubs on POSIX: links planted in the target, a bomb bigger than a
// small volume, and a package run where nothing but the C library is.
#include <sys/stat.h>
#include <unistd.h>

#include "viewer/viewer_fixture.h"

namespace {

using namespace viewer_test;
using namespace testing_support;
using namespace hostile;

// Adds a folder beside the target that holds one known file. The tests plant links that point
// there, so a write through a link shows up as a changed or an extra file.
class HostilePosix : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    WriteFile(dir_ / "outside" / "victim.txt", "precious");
  }
  void TearDown() override {
    // Unmounted before the base teardown, because the mount point lies inside the scratch folder.
    // An empty mounted_ means that no mount succeeded, so a skipped test runs no umount.
    if (!mounted_.empty()) std::system(("umount " + Quote(mounted_) + " 2>/dev/null").c_str());
    Hostile::TearDown();
  }
  // Nothing landed outside the target, and the victim is as it was.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ReadFile(dir_ / "outside" / "victim.txt"), "precious");
    // Reading the victim catches a write through a file link; counting the entries catches a new
    // file put in through a folder link.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
  }
  // Mount point of the test's tmpfs, set only once mount has succeeded.
  std::string mounted_;
};

// Modes: a program arrives as one, under the recipient's umask; a set-id,
// sticky or type bit in a package never applies.
TEST_F(Viewer, AScriptArrivesExecutableAndASetIdBitNeverApplies) {
  WriteFile(src_ / "run.sh", "#!/bin/sh\necho hi\n");
  // The mode has to be on the source file before LongPackage() packs src_.
  ASSERT_EQ(chmod((src_ / "run.sh").c_str(), 0755), 0);
  const std::string pkg = LongPackage();
  RunResult x = Run(pkg, "--extract " + Quote(Path("target")), "umask 022 &&");
  ASSERT_EQ(x.status, 0) << x.output;
  struct stat st;
  ASSERT_EQ(stat(Path("target/run.sh").c_str(), &st), 0);
  // The mask 07777 drops the file type but keeps the set-id and sticky bits, so a stray special
  // bit fails the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(Path("target/readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The umask holds.
  RunResult y = Run(pkg, "--extract " + Quote(Path("target2")), "umask 077 &&");
  ASSERT_EQ(y.status, 0) << y.output;
  ASSERT_EQ(stat(Path("target2/run.sh").c_str(), &st), 0);
  // 0755 with the bits of umask 077 taken away leaves 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Hostile, SetIdStickyAndDeviceBitsInAPackageNeverApply) {
  // The modes carry the file type in their upper digits: 0104755 is a regular file (0100000) with
  // set-uid (04000) and 0755. 0101777 loses its sticky bit, and umask 022 turns the remaining 0777
  // into 0755. The device and folder types must still arrive as ordinary files, with 0644 instead
  // of their stored 0755.
  const struct {
    const char* name;
    uint32_t mode;  // as stored, made on Unix
    mode_t want;    // under umask 022
  } cases[] = {
      {"setuid", 0104755, 0755}, {"setgid", 0102755, 0755}, {"sticky", 0101777, 0755},
      {"all", 0107777, 0755},    {"plain", 0100644, 0644},  {"device", 0020755, 0644},
      {"folder", 0040755, 0644},
  };
  std::vector<Entry> entries;
  for (const auto& c : cases) {
    Entry e = Stored(c.name, c.name);
    // In a zip entry the high byte names the system that made it, 3 for Unix, and the low byte the
    // format version, 63 for 6.3. The host byte is what marks the upper half of the external
    // attributes as a Unix mode.
    e.madeBy = 3 << 8 | 63;
    e.external = c.mode << 16;
    entries.push_back(e);
  }
  const std::string pkg = Package(Long(entries));
  // The target is not cleared between the rounds, so the --force round meets the files of the
  // first one. Modes are thus checked on new files and on existing ones.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    RunResult x = Run(pkg, "--extract " + Quote(Path("target")) + (force ? " --force" : ""), "umask 022 &&");
    ASSERT_EQ(x.status, 0) << x.output;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      struct stat st;
      // lstat does not follow links, so a link left under this name would fail the regular-file
      // check below.
      ASSERT_EQ(lstat(Path(std::string("target/") + c.name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, c.want);
    }
  }
}

// A package entry names a file below "link", which in the target is a link to the outside folder.
// Followed, it would create outside/planted.txt. Both package forms must refuse, and --force must
// not change that.
TEST_F(HostilePosix, APlantedFolderLinkIsNeverFollowed) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"long package", Long({Stored("ok.txt", "ok"), Stored("link/planted.txt", "evil")})},
      {"short package", head16_ + FileRecord("OK.TXT", "ok") + FileRecord("link\\PLANTED.TXT", "evil")},
  };
  for (const auto& c : cases) {
    for (const char* force : {"", " --force"}) {
      SCOPED_TRACE(std::string(c.what) + force);
      // remove_all deletes the link of the round before, not the folder it points to, so the
      // outside folder lasts through the rounds.
      fs::remove_all(dir_ / "target");
      fs::create_directories(dir_ / "target");
      fs::create_directory_symlink(dir_ / "outside", dir_ / "target" / "link");
      RunResult r = Run(Package(c.bytes), "--extract " + Quote(Path("target")) + force);
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_NE(r.output.find("refused: " + Path("target") + "/link in the target is a link"), std::string::npos)
          << r.output;
      ExpectOutsideUntouched();
      // The refusal leaves the link in place as well; it is not swapped for a real folder.
      EXPECT_TRUE(fs::is_symlink(dir_ / "target" / "link"));
    }
  }
}

TEST_F(HostilePosix, APlantedFileLinkIsKeptOrReplacedButNeverWrittenThrough) {
  const struct {
    const char* what;
    std::string bytes;
    // Name under which the file lands. The short package keeps its upper case, and the planted
    // link must match it exactly on a case-sensitive file system.
    const char* name;
  } cases[] = {
      {"long package", Long({Stored("x.txt", "from the package")}), "x.txt"},
      {"short package", head16_ + FileRecord("X.TXT", "from the package"), "X.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target");
    fs::create_symlink(dir_ / "outside" / "victim.txt", dir_ / "target" / c.name);
    std::string pkg = Package(c.bytes);
    // The run without --force has to come first: it must leave the link in place for the forced
    // run to replace.
    RunResult kept = Run(pkg, "--extract " + Quote(Path("target")));
    EXPECT_EQ(kept.status, 1) << kept.output;
    EXPECT_NE(kept.output.find("refusing to overwrite " + Path("target") + "/" + c.name + " (use --force)"),
              std::string::npos)
        << kept.output;
    EXPECT_TRUE(fs::is_symlink(dir_ / "target" / c.name));
    ExpectOutsideUntouched();

    RunResult forced = Run(pkg, "--extract " + Quote(Path("target")) + " --force");
    EXPECT_EQ(forced.status, 0) << forced.output;
    // Reading the content alone would also succeed through a link, so the test first makes sure
    // that the link is gone, and afterwards that the victim did not change.
    EXPECT_FALSE(fs::is_symlink(dir_ / "target" / c.name));
    EXPECT_EQ(ReadFile(dir_ / "target" / c.name), "from the package");
    ExpectOutsideUntouched();
  }
}

TEST_F(HostilePosix, ABombBiggerThanTheVolumeIsRefusedBeforeWriting) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories(dir_ / "small");
  if (std::system(("mount -t tmpfs -o size=1m tmpfs " + Quote(Path("small")) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // Recorded right after the mount, so that TearDown unmounts it even if a later assertion ends
  // the test.
  mounted_ = Path("small");
  // 64 MiB of zeros in 64 kB.
  std::vector<Entry> entries = {Stored("first.txt", "1"), Deflated("zeros.bin", std::string(64u << 20, '\0'))};
  std::string pkg = Package(Long(entries));
  // The packed data is smaller than the 1 MiB volume, so only the unpacked size can give a reason
  // to refuse.
  EXPECT_LT(Zip(entries).size(), 1u << 20);
  fs::create_directories(dir_ / "small" / "target");
  RunResult r = Run(pkg, "--extract " + Quote(Path("small/target")));
  EXPECT_EQ(r.status, 1) << r.output;
  // 64 MiB is 67,108,864 bytes; with the one byte of first.txt that is shown as 67.1 MB, in units
  // of a million bytes.
  EXPECT_NE(r.output.find("refused: the files need 67.1 MB and the target's volume has "), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("; nothing was written"), std::string::npos) << r.output;
  // first.txt would fit by itself and comes first in the package, so an empty target shows that
  // the space was checked before the first write.
  EXPECT_TRUE(fs::is_empty(dir_ / "small" / "target"));
  // Nor is a folder made there for it.
  RunResult fresh = Run(pkg, "--extract " + Quote(Path("small/fresh")));
  EXPECT_EQ(fresh.status, 1) << fresh.output;
  EXPECT_NE(fresh.output.find("refused: the files need 67.1 MB and the target's volume has "), std::string::npos)
      << fresh.output;
  EXPECT_FALSE(fs::exists(dir_ / "small" / "fresh"));
}

TEST_F(HostilePosix, AFullVolumeDuringExtractionNamesTheFileAndTheReasonAndLeavesNoPart) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories(dir_ / "small");
  if (std::system(("mount -t tmpfs -o size=1m tmpfs " + Quote(Path("small")) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  mounted_ = Path("small");
  // The declared bytes fit, the files do not: each small file takes a
  // whole page of the volume.
  WriteFile(dir_ / "small" / "filler", std::string(600u << 10, 'f'));
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(Stored("f" + std::to_string(i) + ".txt", "x"));
  std::string pkg = Package(Long(entries));
  fs::create_directories(dir_ / "small" / "target");
  RunResult r = Run(pkg, "--extract " + Quote(Path("small/target")));
  EXPECT_EQ(r.status, 1) << r.output;
  // The prefix ends in the "f" that starts each file name, so what follows it in the output is the
  // number of the file that failed.
  const std::string prefix = "hostile.exe: cannot write " + Path("small/target") + "/f";
  ASSERT_EQ(r.output.rfind(prefix, 0), 0u) << r.output;
  // The number lies between the prefix and this text: for f97.txt the piece cut out is "97", from
  // which the name is put together again.
  size_t end = r.output.find(".txt: No space left on device\n", prefix.size());
  ASSERT_NE(end, std::string::npos) << r.output;
  // The file that did not fit is gone; those before it are whole.
  const std::string failed = "f" + r.output.substr(prefix.size(), end - prefix.size()) + ".txt";
  EXPECT_FALSE(fs::exists(dir_ / "small" / "target" / failed));
  // Each file holds one byte, so this count also serves as the number of bytes in the summary. The
  // file that failed is among the 300 - whole not written.
  size_t whole = 0;
  for (auto& e : fs::directory_iterator(dir_ / "small" / "target")) {
    EXPECT_EQ(ReadFile(e.path()), "x");
    ++whole;
  }
  // The end says what was written and what was not.
  EXPECT_NE(r.output.find("hostile.exe: extracted " + std::to_string(whole) + " of 300 files (" +
                          std::to_string(whole) + (whole == 1 ? " byte" : " bytes") + ") into " +
                          Path("small/target") + "; " + std::to_string(300 - whole) + " files were not written\n"),
            std::string::npos)
      << r.output;
}

TEST_F(Hostile, AnInterruptLeavesNoPartOfAFileAndNoModuleCopy) {
  // Whenever the interrupt comes, what is left is whole: files of the
  // package complete, nothing of the file being written, no module copy.
  std::string big(200u << 20, '\0');
  // 200 MiB of zeros pack small but take time to unpack, which gives the signal a chance to arrive
  // in the middle of big.bin.
  std::string pkg = Package(Long({Stored("first.txt", "first"), Deflated("big.bin", big), Stored("last.txt", "last")}));
  for (const char* delay : {"0.05", "0.2", "0.4"}) {
    SCOPED_TRACE(delay);
    fs::remove_all(dir_ / "target");
    fs::remove_all(dir_ / "tmp");
    fs::create_directories(dir_ / "tmp");
    // TMPDIR points the module's copy to a folder that the test can inspect. timeout sends SIGINT
    // after the delay and, with --preserve-status, passes on the program's own status.
    RunResult r = Run(pkg, "--extract " + Quote(Path("target")),
                      "TMPDIR=" + Quote(Path("tmp")) + " timeout --preserve-status -s INT " + delay);
    // 130 is 128 plus signal number 2, SIGINT; 0 means the extraction was done before the delay
    // ran out.
    EXPECT_TRUE(r.status == 130 || r.status == 0) << r.status << r.output;
    // The file may be missing, but if its final name exists it must have its full size.
    if (fs::exists(dir_ / "target" / "big.bin")) {
      EXPECT_EQ(fs::file_size(dir_ / "target" / "big.bin"), big.size());
    }
    if (fs::exists(dir_ / "target" / "first.txt")) {
      EXPECT_EQ(ReadFile(dir_ / "target" / "first.txt"), "first");
    }
    // Not even an empty folder of the module's copy is left.
    for (auto& e : fs::recursive_directory_iterator(dir_ / "tmp")) ADD_FAILURE() << e.path();
    // Once the extraction runs, the interrupt says how far it came.
    if (r.status == 130 && std::string(delay) != "0.05") {
      const std::string said = "hostile.exe: interrupted: ";
      const size_t at = r.output.find(said);
      ASSERT_NE(at, std::string::npos) << r.output;
      EXPECT_NE(r.output.find(" of 3 files extracted into " + Path("target") + "\n", at), std::string::npos)
          << r.output;
    }
  }
}

TEST_F(Hostile, AnInterruptedViewLeavesNoPartFolder) {
  if (std::string(TRALVO_NO_DESKTOP_PREFIX).empty())
    GTEST_SKIP() << "the stub cannot be started without a desktop here";
  // Finished files in nested folders, one being written, then more.
  std::vector<Entry> entries;
  // The files spread over a/b0, a/b1 and a/b2: i = 7 gives a/b1/c/f7.txt. Cleaning up thus has to
  // remove nested folders with files in them.
  for (int i = 0; i < 20; ++i)
    entries.push_back(Stored("a/b" + std::to_string(i % 3) + "/c/f" + std::to_string(i) + ".txt", "f"));
  entries.push_back(Deflated("a/big.bin", std::string(200u << 20, '\0')));
  entries.push_back(Stored("z/last.txt", "last"));
  std::string pkg = Package(Long(entries));
  const fs::path views = dir_ / "cache" / "tralvo32-view";
  for (const char* delay : {"0.1", "0.3", "0.6"}) {
    SCOPED_TRACE(delay);
    // A fresh cache for each delay, so that a view finished in one round cannot be mistaken for a
    // leftover of the next.
    fs::remove_all(dir_ / "cache");
    // Without arguments the stub makes a view in the cache folder instead of extracting to a
    // target.
    RunResult r = Run(pkg, "", std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" + Quote(Path("cache")) +
                                   " timeout --preserve-status -s INT " + delay);
    EXPECT_TRUE(r.status == 130 || r.status == 0) << r.status << r.output;
    // The interrupt may come before the views folder exists; then there is nothing to check.
    if (!fs::exists(views)) continue;
    for (auto& e : fs::directory_iterator(views)) {
      const std::string name = e.path().filename().string();
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      // A run that finished may leave its view behind; an interrupted one may leave lock files
      // only.
      if (r.status == 130) {
        // The length test comes first because substr throws when its start lies past the end of a
        // shorter name.
        EXPECT_TRUE(name.size() > 5 && name.substr(name.size() - 5) == ".lock") << name;
      }
    }
  }
}

TEST_F(Hostile, AViewThatFailsNamesTheProgram) {
  using namespace hostile;
  Entry bad = Stored("bad.txt", "damaged");
  // Flipping one bit of the stored checksum leaves the data as it is but makes the CRC comparison
  // fail.
  bad.crc ^= 1;
  std::string pkg = Package(Long({Stored("ok.txt", "ok"), bad}));
  RunResult r = Run(pkg, "", "XDG_CACHE_HOME=" + Quote(Path("cache")));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("hostile.exe: damaged: bad.txt: entry 'bad.txt': CRC mismatch\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("1 of 2 files extracted; bad.txt is damaged\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("viewer:"), std::string::npos) << r.output;
  // No part of the failed view stays.
  for (auto& e : fs::directory_iterator(dir_ / "cache" / "tralvo32-view"))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Hostile, ALongExtractionDrawsAProgressLineOnATerminalOnly) {
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  std::string pkg = Package(Long({Deflated("big.bin", std::string(64u << 20, 'z'))}));
  // script(1) gives the stub a terminal; the line is drawn there and cleared.
  RunResult tty = Run("script", "-qec " + Quote(pkg + " --extract " + Path("tty")) + " /dev/null");
  EXPECT_EQ(tty.status, 0) << tty.output;
  EXPECT_NE(tty.output.find("extracting  50%  "), std::string::npos) << tty.output;
  EXPECT_NE(tty.output.find("extracting 100%  67.1 MB of 67.1 MB"), std::string::npos) << tty.output;
  EXPECT_NE(tty.output.find("extracted 1 file (67.1 MB) into " + Path("tty")), std::string::npos) << tty.output;
  // Without a terminal: the summary only.
  RunResult plain = Run(pkg, "--extract " + Quote(Path("plain")));
  // The whole output is compared, not a part of it, so any trace of a progress line fails the
  // test.
  EXPECT_EQ(plain.output, "extracted 1 file (67.1 MB) into " + Path("plain") + "\n");
}

// An interrupt while the line is drawn ends it first: the note (and the
// shell's prompt) start on a line of their own.
TEST_F(Hostile, AnInterruptEndsTheProgressLine) {
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  std::string pkg = Package(Long({Deflated("big.bin", std::string(200u << 20, '\0')), Stored("last.txt", "last")}));
  for (const char* delay : {"0.2", "0.4"}) {
    SCOPED_TRACE(delay);
    fs::remove_all(dir_ / "tty");
    // timeout runs inside script, so the signal goes to the stub and not to the program that
    // provides the terminal.
    RunResult r = Run("script", "-qec " +
                                    Quote(std::string("timeout --preserve-status -s INT ") + delay + " " + pkg +
                                          " --extract " + Path("tty")) +
                                    " /dev/null");
    const size_t note = r.output.find("hostile.exe: interrupted: ");
    // The timing varies, so a round counts only if the stub was interrupted, printed its note and
    // had drawn the line. If no round does, the test passes without checking anything.
    if (r.status != 130 || note == std::string::npos || r.output.find("extracting ") == std::string::npos)
      continue;  // done before the signal, or stopped before the line was drawn
    ASSERT_GT(note, 0u);
    // A terminal ends its lines with "\r\n", but Run strips every '\r', so the newline stands
    // directly before the note.
    EXPECT_EQ(r.output[note - 1], '\n') << r.output;
  }
}

// The libraries a program needs, as the loader finds them here (ldd).
std::vector<std::string> Needed(const std::string& program) {
  std::vector<std::string> paths;
  std::string list = program + ".ldd";
  // If ldd fails the result is empty, which the caller's count of two libraries then reports.
  if (std::system(("ldd " + Quote(program) + " > " + Quote(list) + " 2>&1").c_str()) != 0) return paths;
  std::string text = ReadFile(list);
  fs::remove(list);
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = text.substr(at, end - at);
    // From "libc.so.6 => /lib/libc.so.6 (0x...)" this takes /lib/libc.so.6, from the first slash
    // up to the next space. Lines without a path, such as the kernel's vdso, are skipped.
    size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    paths.push_back(line.substr(slash, line.find(' ', slash) - slash));
  }
  return paths;
}

TEST_F(Viewer, APackageRunsWhereOnlyTheCLibraryAndItsLoaderAre) {
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  std::string pkg = LongPackage();
  const fs::path root = dir_ / "root";
  std::vector<std::string> libs = Needed(pkg);
  for (const std::string& lib : libs)
    if (lib.find("libasan") != std::string::npos) GTEST_SKIP() << "a sanitizer's runtime is shared";
  // Two means the C library and the loader. The sanitizer check comes before this, since its
  // shared runtime would raise the count.
  ASSERT_EQ(libs.size(), 2u) << "the stub needs more than the C library and its loader";
  for (const std::string& lib : libs) {
    // relative_path drops the leading slash; joining an absolute path with / would discard root
    // and point at the real system folder.
    fs::create_directories(root / fs::path(lib).relative_path().parent_path());
    // The copy takes the real file behind any links but keeps the path that ldd reported, where
    // the loader will look for it.
    fs::copy_file(fs::canonical(lib), root / fs::path(lib).relative_path());
  }
  fs::create_directories(root / "tmp");
  fs::copy_file(pkg, root / "trip.exe");
  const std::string chroot = "chroot " + Quote(root.string()) + " /trip.exe";
  // The first run also probes whether chroot works at all, as even root may lack the right to it,
  // for instance in a container.
  RunResult version = Run("/usr/sbin/chroot", Quote(root.string()) + " /trip.exe --version");
  if (version.status != 0 && version.output.find("Operation not permitted") != std::string::npos)
    GTEST_SKIP() << "chroot is not permitted here";
  ASSERT_EQ(version.status, 0) << version.output;

  RunResult list = Run("/usr/sbin/chroot", Quote(root.string()) + " /trip.exe --list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("  Holiday Pictures/beach.png\n"), std::string::npos) << list.output;
  RunResult x = Run("/usr/sbin/chroot", Quote(root.string()) + " /trip.exe --extract /out");
  ASSERT_EQ(x.status, 0) << x.output;
  // /out inside the chroot is root/out here. Tree lists folders as well as contents, so the empty
  // folder and the empty file must arrive too.
  EXPECT_EQ(Tree(root / "out"), Tree(src_));
  // The support module's private copy is gone again.
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

}  // namespace
