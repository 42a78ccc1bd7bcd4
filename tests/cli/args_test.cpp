// mailpack's command line, parsed in this process: what each form sets.
// The messages of usage errors are checked through mailpack itself
// (mailpack_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"

namespace {

using namespace mailpack;

// args is taken by value because argv needs writable characters. The program name goes in before
// any pointer is taken, as an insertion can move the strings and leave earlier pointers dangling.
bool Parse(std::vector<std::string> args, Options* o, std::string* error) {
  args.insert(args.begin(), "mailpack");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  // The closing null mirrors what main receives and is not counted in argc, which comes from
  // args.size().
  argv.push_back(nullptr);
  return ParseArgs(static_cast<int>(args.size()), argv.data(), o, error);
}

// Brackets show where each argument begins and ends, so {"--jobs", "3"} reads "[--jobs] [3] " and
// an empty argument stays visible in the trace.
std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

// A zero or false column is the default expected when the option is not given. --store alone gives
// option 1, and together with --option 6 it gives 7. A value may follow as the next argument or
// after '='.
TEST(Args, BuildOptions) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    int option;
    int jobs;
    bool quiet;
    bool shortBuild;
  };
  const std::vector<Case> cases = {
      {{}, Action::kBuildFromIni, 0, 0, false, false},
      {{"--store"}, Action::kBuildFromIni, 1, 0, false, false},
      {{"--option", "6", "--store"}, Action::kBuildFromIni, 7, 0, false, false},
      {{"--option=1"}, Action::kBuildFromIni, 1, 0, false, false},
      {{"--jobs", "3", "-q"}, Action::kBuildFromIni, 0, 3, true, false},
      {{"--jobs=1024", "--quiet", "--short"}, Action::kBuildFromIni, 0, 1024, true, true},
      {{"--src", "d", "--out", "o.exe", "--jobs", "1"}, Action::kBuildFromSources, 0, 1, false,
       false},
      {{"--init", "x.ini"}, Action::kInit, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // Fresh options for each case, so that nothing set by an earlier one can pass for a default.
    Options o;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
    EXPECT_EQ(o.action, c.action);
    EXPECT_EQ(o.option, c.option);
    EXPECT_EQ(o.jobs, c.jobs);
    EXPECT_EQ(o.quiet, c.quiet);
    EXPECT_EQ(o.shortBuild, c.shortBuild);
  }
}

// 0 and 1025 lie just outside the accepted range, whose upper end 1024 is parsed in the test
// above. "-q=1" is reported whole as unknown, because a short name is not split at '=', while
// "--quiet=yes" is split and refused for its value.
TEST(Args, UsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--jobs", "0"}, "--jobs needs a whole number from 1 to 1024, not '0'"},
      {{"--jobs", "1025"}, "--jobs needs a whole number from 1 to 1024, not '1025'"},
      {{"--jobs", "two"}, "--jobs needs a whole number from 1 to 1024, not 'two'"},
      {{"--jobs"}, "--jobs needs a value"},
      {{"--jobs", "2", "--jobs", "2"}, "--jobs given twice"},
      {{"--short", "--store"}, "--option and --store apply to long-name packages only"},
      {{"--store=1"}, "--store takes no value"},
      {{"-q=1"}, "unknown option '-q=1'"},
      {{"--quiet=yes"}, "--quiet takes no value"},
      {{"--init", "--jobs", "2"}, "--init takes only a path and --force"},
      {{"--bogus"}, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    Options o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error));
    // Only the beginning is compared, so a message may go on after the expected text but may not
    // stop short of it.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}


// --help and the parser come from one table: every option --help lists is
// known to the parser, and takes a value exactly when --help shows one.
TEST(Args, EveryOptionInTheHelpIsParsed) {
  std::string usage = UsageText();
  size_t listed = 0;
  for (size_t at = 0; at < usage.size();) {
    size_t end = usage.find('\n', at);
    std::string line = usage.substr(at, end - at);
    at = end + 1;
    // Option lines are recognised by two spaces and a dash; headings and continuation lines are
    // passed over.
    if (line.compare(0, 3, "  -") != 0) continue;
    // Only the 15 characters after the indent are taken as the names column, which keeps capitals
    // and dashes in the description from being read as part of an option.
    std::string names = line.substr(2, 15);
    // A capital in the column marks a value placeholder. One in '[' is optional, so such an option
    // is tested with those that take no value.
    bool takesValue = names.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos &&
                      names.find('[') == std::string::npos;
    // Visits each spelling on the line. For "-q, --quiet" it starts at 0 and cuts "-q" at the
    // comma, then finds " -" at 3, steps over the space and cuts "--quiet". The second dash of a
    // long name follows no space and so starts no new name.
    for (size_t n = names.find('-'); n != std::string::npos; n = names.find(" -", n + 1)) {
      if (names[n] == ' ') ++n;
      std::string name = names.substr(n, names.find_first_of(", ", n) - n);
      SCOPED_TRACE(name);
      ++listed;
      Options o;
      std::string error;
      if (takesValue) {
        EXPECT_FALSE(Parse({name}, &o, &error));
        EXPECT_EQ(error, name + " needs a value");
      } else {
        // A short name is never split at '=', so it is asked alone.
        std::string withValue = name.compare(0, 2, "--") == 0 ? name + "=1" : name;
        bool ok = Parse({withValue}, &o, &error);
        // A long name must be refused for its value in exactly these words. A short one asked
        // alone may parse or fail for another reason, as long as it is known; ok is only printed.
        if (withValue != name) EXPECT_EQ(error, name + " takes no value");
        else EXPECT_EQ(error.find("unknown option"), std::string::npos) << ok;
      }
    }
  }
  // Without this, a change in the layout of the help could match no line and let the test pass
  // having checked nothing.
  EXPECT_GT(listed, 0u) << "no option lines found in --help";
}

}  // namespace

namespace {

using namespace mailpack;

// Units are decimal and case does not matter, with the B optional: "1.5GB" is 1500000000 and
// "0.05m" is 50000. A number needs digits on both sides of its point, and signs, spaces and a T
// unit are refused. The last case, twenty nines, is beyond what 64 bits hold.
TEST(Args, SizesForTheMailLimit) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"25MB", true, 25000000},   {"25mb", true, 25000000}, {"25M", true, 25000000},
      {"10000000", true, 10000000}, {"1.5GB", true, 1500000000}, {"0.05m", true, 50000},
      {"512kB", true, 512000},    {"7B", true, 7},          {"0", true, 0},
      {"", false, 0},             {"MB", false, 0},         {"1.MB", false, 0},
      {"-1MB", false, 0},         {"10 MB", false, 0},      {"3TB", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint64_t bytes = 0;
    EXPECT_EQ(ParseSize(c.text, &bytes), c.ok);
    // The result is compared only for accepted text; what a refusal leaves in bytes is not laid
    // down here.
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
