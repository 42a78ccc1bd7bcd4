// mailpack's options, exit codes and messages, through mailpack itself
// (mailpack_fixture.h says how it runs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/mailpack_fixture.h"

namespace {

using namespace mailpack_testing;

// Each row runs mailpack once and pins three things: the exit status, a piece of standard output
// and a piece of standard error. Status 0 goes with help and version, 2 with a command line that
// is refused as such, and 1 with a well-formed one that fails on the files.
TEST_F(Mailpack, UsageErrorsHelpAndVersion) {
  std::string src = Path("src"), a = Path("src/a.txt"), out = Path("out.exe");
  // Absolute folder paths of exactly n characters (they need not exist).
  auto folderOf = [&](size_t n) {
    // The padding is n less the length of the base, so the base must be shorter than n: with a
    // base of 20 characters, folderOf(259) adds 239 d's. With a longer base the unsigned
    // subtraction would wrap round to a huge count.
    std::string base = Path("");
    return base + std::string(n - base.size(), 'd');
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outHas;
    std::string errHas;
  };
  // Several rows name no source at all, such as --jobs 0 or --short with --option 1, yet expect
  // the message about that option. Mistakes in the options must therefore be reported before the
  // missing --out or --src. The length rows sit on both sides of the limit: 259 characters for
  // --src are refused with status 2, while 258 get as far as looking for the folder and end with
  // status 1.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage:", ""},
      {{"--src", src, "--help"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "mailpack " TRALVO_VERSION "\n", ""},
      {{"--frobnicate"}, 2, "", "unknown option '--frobnicate'"},
      {{"--src", src}, 2, "", "need --out"},
      {{"--out", out}, 2, "", "go with --src or --file"},
      {{"--src", src, "--file", a, "--out", out}, 2, "", "exclude each other"},
      {{"--src", src, "--src", src, "--out", out}, 2, "", "--src given twice"},
      {{"--file", a, "--out"}, 2, "", "--out needs a value"},
      {{"--file", "", "--out", out}, 2, "", "non-empty"},
      {{"--option", "two"}, 2, "", "whole number"},
      {{"--short", "--option", "1"}, 2, "", "long-name packages only"},
      {{"--short", "--store"}, 2, "", "long-name packages only"},
      {{"--jobs", "0"}, 2, "", "--jobs needs a whole number from 1 to 1024, not '0'"},
      {{"--src", src, "--out", out, "--jobs", "x"}, 2, "", "not 'x'"},
      {{"--quiet=1"}, 2, "", "--quiet takes no value"},
      {{"--mail-limit", "lots"}, 2, "", "--mail-limit needs a size such as 25MB"},
      {{"--init", "--mail-limit", "1MB"}, 2, "", "--init takes only"},
      {{"--init", "--src", src}, 2, "", "--init takes only"},
      {{"one.ini", "two.ini"}, 2, "", "one configuration file"},
      {{"--short=yes"}, 2, "", "takes no value"},
      {{"--src", src, "--out", out, "--cmd", "a\r\n[MailPack]"}, 2, "", "line breaks"},
      {{"--file", "x\ny", "--out", out}, 2, "", "line breaks"},
      {{"--src", folderOf(259), "--out", out}, 2, "", "259 characters long; at most 258"},
      {{"--file", a, "--out", folderOf(260)}, 2, "", "at most 259"},
      {{"--src", src, "--out", out, "--cmd", std::string(260, 'c')}, 2, "", "--cmd is 260"},
      // At the limit the values are taken; the folder does not exist.
      {{"--src", folderOf(258), "--out", out}, 1, "", folderOf(258) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // cmd.exe cannot hand a line break to a program.
    if (kCmdShell && HasLineBreak(c.args)) continue;
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A row without an expected text demands that the stream be empty, not that anything goes.
    // Help and version thus leave standard error bare, and errors leave standard output bare.
    if (c.outHas.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    if (c.errHas.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.status == 2) {
      // One line says what was wrong, the next one where to look.
      EXPECT_EQ(r.err.substr(0, 10), "mailpack: ");
      // Everything after the first line break must be the hint and its own line break, so the
      // message before it has to fit on one line. If there were no line break at all, npos + 1
      // would be 0 and the whole text would be compared, which fails as well.
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'mailpack --help'.\n");
      EXPECT_FALSE(fs::exists(out));
    }
    ExpectNoTemporaries();
    // The rows share one output path. Removing it keeps a file made by one row from failing the
    // check for its absence in a later row.
    fs::remove(out);
  }
}

// Long-name packages are recognised by the stub they begin with and are then looked into for the
// command line and a stored name. Short ones are checked by their first four bytes only, so their
// rows leave cmd and name empty.
TEST_F(Mailpack, BuildsPackagesFromSourcesGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string package;  // relative to work/
    std::string prefix;   // the first bytes of the package
    std::string cmd;      // the command-line record, long-name packages only
    std::string name;     // a name the ZIP payload holds, long-name packages only
  };
  // The signature of a ZIP's local file header, which opens an archive that has at least one
  // entry. An empty archive would begin with its end record, PK\x05\x06, and so would not pass.
  const std::string kZip("PK\x03\x04", 4);
  const std::vector<Case> cases = {
      // Relative paths are taken from the current folder.
      {{"--src", "../src", "--out", "trip.exe", "--cmd", "a.txt"}, "trip.exe", kStub32, "a.txt",
       "Long Name Report.text"},
      {{"--file=../src/a.txt", "--file", Path("src/sub/b.bin"), "--out", "list.exe"},
       "list.exe", kStub32, "", "b.bin"},
      // Blanks and quotes at the ends of a value survive the configuration file.
      {{"--src", Path("src"), "--out", Path("work/q.exe"), "--cmd", " \"a.txt\" "}, "q.exe",
       kStub32, " \"a.txt\" ", "a.txt"},
      {{"--short", "--src", "../src", "--out", "trip.zip"}, "trip.zip", kZip, "", ""},
      {{"--short", "--file", "../src/a.txt", "--out", "list.zip", "--cmd", "a.txt"}, "list.zip",
       kZip, "", ""},
      {{"--option", "1", "--src", "../src", "--out", "store.exe"}, "store.exe", kStub32, "",
       "Long Name Report.text"},
      // Stored, which leaves the 70,000 b's of b.bin in the package as they are.
      {{"--store", "--jobs", "2", "--src", "../src", "--out", "stored.exe"}, "stored.exe", kStub32,
       "", std::string(70000, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    // Only the summary, which names the output as given, in the platform's
    // own form.
    auto out = std::find(c.args.begin(), c.args.end(), "--out");
    // The value is read from the argument after --out, so each row must give --out and its value
    // as two arguments. Written as --out=trip.exe it would not be found, and the test would stop
    // here.
    ASSERT_NE(out, c.args.end());
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    // Together with the count of one line break below, it shows that no warning came before or
    // after the summary.
    EXPECT_EQ(r.err.rfind("mailpack: wrote " + Native(*(out + 1)) + ": ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::string package = ReadFile(work_ / c.package);
    EXPECT_EQ(package.substr(0, c.prefix.size()), c.prefix);
    if (c.prefix == kStub32) {
      // The length of the stub is handed over as the offset, since the stub comes first in the
      // package. The row with blanks and quotes around a.txt relies on an exact comparison here: a
      // trimmed or unquoted value would differ.
      EXPECT_EQ(CommandRecord(package, c.prefix.size()), c.cmd);
      EXPECT_NE(package.find(c.name), std::string::npos) << c.name;
    }
    ExpectNoTemporaries();
  }
}

// The system's text for a missing file and for a path through a regular
// file; Windows words them its own way.
const std::string kNoEntry = kCmdShell ? "" : "No such file or directory";
const std::string kNotFolder = kCmdShell ? "" : "Not a directory";

// Failures of the run itself, all with status 1. The files set up here are shared by every row,
// and after each run they are read again, so a refused build must leave both its sources and
// whatever stood at --out untouched.
TEST_F(Mailpack, ErrorsNameTheFileAndTheReason) {
  std::string missing = Native(Path("src/missing.txt")), missingDir = Native(Path("gone"));
  std::string underFile = Native(Path("src/a.txt/trip.exe"));
  // An empty archive: its end record alone.
  const std::string emptyZip = std::string("PK\x05\x06") + std::string(18, '\0');
  // The end record is 22 bytes: the 4-byte signature and 18 zero bytes, which give no entries and
  // no comment. That makes old.zip a valid archive, so the first row fails because of its missing
  // source and not because of the archive.
  WriteFile(work_ / "old.zip", emptyZip);
  // This goes beside work/ and not into it, because the listing of work/ below must show old.zip
  // and nothing else.
  WriteFile(dir_ / "nz.zip", "a text file");
  fs::create_directories(dir_ / "c1");
  std::string folderOut = Native(Path("c1")), textZip = Native(Path("nz.zip"));
  // The same file serves as source and output in two ways: listed with --file, and found inside
  // the tree given with --src. Both must be noticed before a.txt is overwritten.
  std::string same = Native(Path("src/a.txt"));
  struct Case {
    std::vector<std::string> args;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      // The library's box, as a line with the reason; the archive at --out
      // is left alone.
      {{"--short", "--file", Path("src/a.txt"), "--file", missing, "--out", "old.zip"},
       "mailpack: " + missing + ": " + kNoEntry},
      {{"--file", missing, "--out", "new.exe"}, "mailpack: " + missing + ": " + kNoEntry},
      {{"--src", missingDir, "--out", "new.exe"}, "mailpack: " + missingDir + ": " + kNoEntry},
      {{"--src", Path("src"), "--out", underFile}, "mailpack: cannot create " + underFile + ": " + kNotFolder},
      {{"--short", "--src", Path("src"), "--out", underFile},
       "mailpack: cannot create " + underFile + ": " + kNotFolder},
      {{"--src", Path("src"), "--out", folderOut}, "mailpack: cannot create " + folderOut + ": it is a folder"},
      {{"--short", "--src", Path("src"), "--out", folderOut},
       "mailpack: cannot create " + folderOut + ": it is a folder"},
      {{"--short", "--src", Path("src"), "--out", textZip},
       "mailpack: cannot add the package to " + textZip + ": it is not a ZIP archive; it is left "
       "as it is (--force replaces it)"},
      {{"--file", same, "--out", same}, "mailpack: the output " + same + " is one of the sources"},
      {{"--src", Path("src"), "--out", same}, "mailpack: the output " + same + " is one of the sources"},
      {{"nope.ini"}, "mailpack: cannot read the configuration file " + (work_ / "nope.ini").string() +
                         ": " + kNoEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    // Never a scratch name the user did not choose.
    EXPECT_FALSE(HasScratchName(r.err)) << r.err;
    // Compared inside EXPECT_TRUE, so a failure prints the short note instead of the archive's
    // zero bytes.
    EXPECT_TRUE(ReadFile(work_ / "old.zip") == emptyZip) << "the old archive changed";
    EXPECT_EQ(ReadFile(dir_ / "nz.zip"), "a text file");
    EXPECT_EQ(ReadFile(dir_ / "src" / "a.txt"), "alpha");
    // No new.exe may be left either: a build that fails halfway must not leave a partial package
    // under the name the user chose.
    EXPECT_EQ(Entries(work_), std::vector<std::string>{"old.zip"});
    ExpectNoTemporaries();
  }
}

// The summary is checked from both ends, with the package's size searched for in between. The
// encoded size itself is not compared, only the words that follow it.
TEST_F(Mailpack, SummaryLineAndQuiet) {
  struct Case {
    std::vector<std::string> args;
    std::string package;
    bool summary;
  };
  const std::vector<Case> cases = {
      {{"--src", "../src", "--out", "trip.exe"}, "trip.exe", true},
      {{"--short", "--src", "../src", "--out", "trip.zip"}, "trip.zip", true},
      {{"-q", "--src", "../src", "--out", "quiet.exe"}, "quiet.exe", false},
      {{"--quiet", "--short", "--src", "../src", "--out", "quiet.zip"}, "quiet.zip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // With -q or --quiet a successful build prints nothing at all, so there is no line to take
    // apart.
    if (!c.summary) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    // Three files of 70,016 bytes in all; the package's own size after the
    // arrow (below 1 MB with the fixture stubs).
    uintmax_t size = fs::file_size(work_ / c.package);
    char out[32];
    // This repeats the rounding expected of mailpack, with units of 1000: 999 gives "999 B" and
    // 1234 gives "1.2 kB". In the same way the 70,016 bytes of the sources appear as 70.0 kB.
    if (size < 1000)
      std::snprintf(out, sizeof out, "%u B", static_cast<unsigned>(size));
    else
      std::snprintf(out, sizeof out, "%.1f kB", static_cast<double>(size) / 1000.0);
    std::string head = "mailpack: wrote " + c.package + ": 3 files, 70.0 kB ";
    EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    // Then its size once encoded for mail.
    EXPECT_NE(r.err.find(std::string(" ") + out + " ("), std::string::npos) << r.err;
    std::string tail = " encoded for mail)\n";
    // Without this the subtraction below could wrap on a short message, and substr would throw
    // instead of the test failing with the text.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The encoded package has to come out between 500 B and 1 kB for these rows to hold. A limit of
// 0.0005M is 0.0005 times 1,000,000, again 500 B, so both warned rows expect the same wording. A
// limit of 0 turns the warning off.
TEST_F(Mailpack, APackageOverTheMailLimitIsWarnedAbout) {
  struct Case {
    std::vector<std::string> extra;
    bool warned;
  };
  // The fixture's package is under 1 kB, encoded.
  const std::vector<Case> cases = {
      {{}, false},
      {{"--mail-limit", "500B"}, true},
      {{"--mail-limit=0.0005M"}, true},
      {{"--mail-limit", "0"}, false},
      {{"--mail-limit", "1GB"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.extra));
    std::vector<std::string> args = {"--src", "../src", "--out", "trip.exe"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = Run(args);
    // Going over the limit is a warning and not a failure: the status stays 0 and the package is
    // written.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string warning = "mailpack: warning: trip.exe comes to ";
    // Comparing the result of the search with the flag tests both directions: the warning must be
    // there when expected and absent when not.
    EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warned) << r.err;
    if (c.warned) {
      EXPECT_NE(r.err.find( " encoded for mail, over the 500 B most mail services take"),
                std::string::npos)
          << r.err;
    }
  }
  // --quiet keeps the warning: it is not the summary.
  RunResult r = Run({"-q", "--src", "../src", "--out", "trip.exe", "--mail-limit", "100"});
  // The limit here is a bare 100, which counts as bytes. Taken as kB or MB it would lie above this
  // package, and no warning would come.
  EXPECT_NE(r.err.find("mailpack: warning: trip.exe comes to "), std::string::npos) << r.err;
}

TEST_F(Mailpack, MistakesInTheConfigurationAreNamedBeforeTheBuild) {
  // Misspelt, the command line would be left out in silence.
  WriteFile(work_ / "typo.ini", "[MailPack]\nSrcDir=../src\nDestDir=typo.exe\nCmdLin=a.txt\n");
  RunResult r = Run({"typo.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("mailpack: warning: typo.ini:4: unknown key CmdLin in [MailPack] (did you "
                        "mean CmdLine?)\n",
                        0),
            0u)
      << r.err;
  // A count that leaves listed files out.
  WriteFile(work_ / "count.ini",
            "[MailPack]\nDestDir=count.exe\n[Source Files]\nSource Files=1\nfile1=../src/a.txt\n"
            "file2=../src/sub/b.bin\n");
  // The count decides how many fileN keys are used: with Source Files=1 only file1 is packed, and
  // file2 must be named as left out.
  r = Run({"count.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("mailpack: warning: count.ini: Source Files=1, so file2 is not packed\n"),
            std::string::npos)
      << r.err;
  // A folder where the configuration goes: --src was meant.
  r = Run({"../src"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(": it is a folder (did you mean --src ../src?)\n"), std::string::npos) << r.err;
}

// The file listed first keeps its name and the later one gets the number. The whole of standard
// error is compared, so this also shows that -q drops the summary while it keeps the warning.
TEST_F(Mailpack, WarnsAboutListedFilesThatShareAName) {
  WriteFile(dir_ / "a" / "photo.jpg", "one");
  WriteFile(dir_ / "b" / "photo.jpg", "two");
  // Warnings show with --quiet too.
  RunResult r = Run({"-q", "--file", Path("a/photo.jpg"), "--file", Path("b/photo.jpg"), "--out",
                     "photos.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "mailpack: warning: " + Native(Path("b/photo.jpg")) +
                       " is stored as photo (2).jpg: " + Native(Path("a/photo.jpg")) +
                       " has the same name\n");
}

// The rows tell a repeated file from a file that is merely reached twice. Listing src and then
// src/a.txt gives 3 + 1 = 4 files without a warning, and 70,016 + 5 = 70,021 bytes still round to
// 70.0 kB. Listing a.txt itself twice gives one file of 5 bytes, the length of "alpha".
TEST_F(Mailpack, SummaryCountsWhatIsPacked) {
  struct Case {
    std::vector<std::string> args;
    std::string warning;  // empty: none
    std::string head;
  };
  const std::string a = Native(Path("src/a.txt"));
  const std::vector<Case> cases = {
      // A listed folder goes in with its tree.
      {{"--file", Path("src"), "--out", "folder.exe"}, "", "wrote folder.exe: 3 files, 70.0 kB "},
      {{"--file", Path("src"), "--file", a, "--out", "more.exe"},
       "",
       "wrote more.exe: 4 files, 70.0 kB "},
      // The same file twice is packed once.
      {{"--file", a, "--file", a, "--out", "twice.exe"},
       "mailpack: warning: " + a + " is listed twice: it is packed once\n",
       "wrote twice.exe: 1 file, 5 B "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning) << r.err;
    // The summary must begin right where the warning ends, or at the very start if there is none,
    // so an unexpected warning fails here. The 10 added is the length of "mailpack: ".
    EXPECT_EQ(r.err.compare(c.warning.size(), c.head.size() + 10, "mailpack: " + c.head), 0)
        << r.err;
  }
}

// An output inside the source tree is accepted when it is mailpack's own package, and no --force
// is needed on the second run. Were the first package packed along, the summary would say 4 files.
TEST_F(Mailpack, ReplacesItsOwnPackageInsideTheSources) {
  struct Case {
    std::vector<std::string> args;
    std::string package;
  };
  const std::vector<Case> cases = {
      {{"--src", Path("src"), "--out", Path("src/trip.exe")}, "trip.exe"},
      {{"--short", "--src", Path("src"), "--out", Path("src/trip.zip")}, "trip.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    for (int run = 0; run < 2; ++run) {
      RunResult r = Run(c.args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The second run finds the first package in the tree and leaves it out.
      const std::string head = "mailpack: wrote " + Native(Path("src/" + c.package)) + ": 3 files";
      EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
    }
    // The next row packs the same tree, so trip.exe has to go first, or it would count as a fourth
    // source.
    fs::remove(dir_ / "src" / c.package);
  }
}

// Each form of build goes through three runs on the same output: refused over a foreign file,
// allowed with --force, then allowed without it because the file is now a package. The order
// matters, as the last run depends on what the second one wrote.
TEST_F(Mailpack, AFileItDidNotMakeSurvivesUnlessForced) {
  struct Case {
    bool shortBuild;
    std::string out, refusal;
  };
  const std::vector<Case> cases = {
      {false, "notes.txt",
       "mailpack: notes.txt is a file that is not a package made here: it is left as it is "
       "(--force replaces it)\n"},
      {true, "notes.txt",
       "mailpack: cannot add the package to notes.txt: it is not a ZIP archive; it is left as it "
       "is (--force replaces it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortBuild ? "--short" : "long");
    WriteFile(work_ / c.out, "my notes\n");
    std::vector<std::string> args = {"--src", Path("src"), "--out", c.out};
    if (c.shortBuild) args.insert(args.begin(), "--short");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.refusal);
    EXPECT_EQ(ReadFile(work_ / c.out), "my notes\n");
    // --force is added at the end so that the pop_back further down takes off exactly this
    // argument.
    args.push_back("--force");
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string now = ReadFile(work_ / c.out);
    if (c.shortBuild)
      EXPECT_EQ(now.compare(0, 2, "PK"), 0);
    else
      EXPECT_EQ(now.compare(0, std::strlen(kStub32), kStub32), 0);
    EXPECT_EQ(Entries(work_), std::vector<std::string>{c.out});
    ExpectNoTemporaries();
    // A package made here is replaced without --force.
    args.pop_back();
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    fs::remove(work_ / c.out);
  }
}

// The template is followed through its life: written, refused as it stands for want of sources,
// kept when it exists, replaced with --force, and filled in and built. The text read after the
// first run is what the forced rewrite is compared with, so it must not be edited before that.
TEST_F(Mailpack, InitWritesATemplateTheLibraryReads) {
  fs::path ini = work_ / "Tibrel.ini";
  RunResult r = Run({"--init"});
  ASSERT_EQ(r.status, 0) << r.err;
  // What it wrote and how to build it: a bare mailpack reads ./Tibrel.ini.
  EXPECT_EQ(r.err.rfind("mailpack: wrote Tibrel.ini: ", 0), 0u) << r.err;
  const std::string hint = "then run:  mailpack\n";
  ASSERT_GE(r.err.size(), hint.size());
  EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
  std::string text = ReadFile(ini);
  EXPECT_NE(text.find("[MailPack]"), std::string::npos);
  // The system's line ends, and no other.
  size_t crlf = 0, lf = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') continue;
    ++lf;
    // The test on the index comes first because a line break at the very start has no character
    // before it.
    if (at > 0 && text[at - 1] == '\r') ++crlf;
  }
  EXPECT_GT(lf, 10u);
  // On Windows each line break must have its carriage return, so the two counts agree; elsewhere
  // there must be none.
  EXPECT_EQ(crlf, kCmdShell ? lf : 0u);

  // As written it names no sources.
  r = Run({"Tibrel.ini"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing to do"), std::string::npos) << r.err;

  // An existing file is kept unless --force.
  WriteFile(ini, "mine");
  r = Run({"--init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(ini), "mine");
  r = Run({"--init", "--force", ini.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // With a path given, the hint has to repeat it, whereas the plain --init above ends in a bare
  // mailpack.
  EXPECT_NE(r.err.find("then run:  mailpack " + ini.string() + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(ini), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1)
      << "a sibling was left";

  // Filled in, the library builds from it.
  auto fill = [&](const std::string& key, const std::string& value) {
    // The search includes the line break before the key, so a mention of the key in the middle of
    // a line is passed over. The value goes in after the line break, the key and the equals sign:
    // for SrcDir that is at + 6 + 2. The ASSERT leaves only this lambda, which is why it must
    // return nothing; the test itself goes on, marked as failed.
    size_t at = text.find("\n" + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    text.insert(at + key.size() + 2, value);
  };
  fill("SrcDir", Path("src"));
  fill("DestDir", Path("work/t.exe"));
  fill("CmdLine", "a.txt");
  WriteFile(ini, text);
  r = Run({"Tibrel.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string package = ReadFile(work_ / "t.exe");
  EXPECT_EQ(package.substr(0, std::strlen(kStub32)), kStub32);
  EXPECT_EQ(CommandRecord(package, std::strlen(kStub32)), "a.txt");
}

// SrcDir, DestDir and the listed files all count from the folder of the INI, whatever folder
// mailpack is started in. When started in dir_, ../src read from there would point outside dir_,
// and tree.exe would not land in work/.
TEST_F(Mailpack, RelativePathsAreTakenFromTheConfigurationsFolder) {
  const std::string tree = "[MailPack]\nSrcDir=../src\nDestDir=tree.exe\nCmdLine=a.txt\n";
  const std::string list =
      "[MailPack]\nDestDir=out/list.exe\n[Source Files]\nSource Files=2\n"
      "file1=../src/a.txt\nfile2=../src/sub/b.bin\n";
  fs::create_directories(work_ / "out");
  struct Case {
    std::string ini;
    std::vector<std::string> args;
    // The folder mailpack is started in, which differs from the INI's own folder in the second and
    // third rows.
    fs::path cwd;
    fs::path package;
    std::string name;  // a name the payload holds
  };
  const std::vector<Case> cases = {
      // A bare mailpack takes ./Tibrel.ini.
      {tree, {}, work_, work_ / "tree.exe", "Long Name Report.text"},
      // From elsewhere, the paths still count from work/.
      {tree, {Path("work/Tibrel.ini")}, dir_, work_ / "tree.exe", "Long Name Report.text"},
      {tree, {"--short", "../work/Tibrel.ini"}, dir_ / "src", work_ / "tree.exe", ""},
      {list, {}, work_, work_ / "out" / "list.exe", "b.bin"},
      {list, {"Tibrel.ini"}, work_, work_ / "out" / "list.exe", "b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args) + " in " + c.cwd.string());
    WriteFile(work_ / "Tibrel.ini", c.ini);
    // Several rows build the same package. Without this, one left by an earlier row could pass for
    // the result of a run that wrote nothing.
    fs::remove(c.package);
    RunResult r = Run(c.args, c.cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string package = ReadFile(c.package);
    if (c.name.empty()) {
      // The package is called tree.exe here too, but --short decides what it holds: a plain ZIP in
      // spite of the name.
      EXPECT_EQ(package.substr(0, 4), std::string("PK\x03\x04", 4));
    } else {
      EXPECT_EQ(package.substr(0, std::strlen(kStub32)), kStub32);
      EXPECT_NE(package.find(c.name), std::string::npos);
    }
    // The INI is left as it was, and no copy of it stays behind.
    EXPECT_EQ(ReadFile(work_ / "Tibrel.ini"), c.ini);
    ExpectNoTemporaries();
  }
}

// With no file named and no Tibrel.ini in the current folder, the one beside the library is the
// last resort. The first run comes before that file is written and must name the full path where
// it was looked for.
TEST_F(Mailpack, WithoutAFileUsesTheConfigurationBesideTheLibrary) {
  RunResult r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find((mod_ / "Tibrel.ini").string() + " does not exist"), std::string::npos)
      << r.err;

  // Full paths are used here because the INI lies in the library's folder, away from src and work.
  WriteFile(mod_ / "Tibrel.ini", "[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" +
                                     Path("work/default.zip") + "\n");
  r = Run({"--short"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "default.zip").substr(0, 4), std::string("PK\x03\x04", 4));
}

}  // namespace
