// Hand-written parsing over one table of options: the table drives both the
// parser and the option lines of --help, so a flag is named once.
// "--name=value" and "--name value" are both accepted.
#include "args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mailpack {

namespace {

// Turns the command line into one Options value in three stages. ParseArgs walks the words and
// hands options to ParseOption, which finds the table row and lets its function record the value
// in a Parsed; Validate then checks the combination; last, the action is chosen and the Options
// copied out. Checks on a single value sit in the table's functions, while those that need several
// options wait for Validate, so options may come in any order. A usage error passes through
// Refuse, which sets the reason, and leaves the caller's Options untouched.
const char kUsageHead[] =
    "Usage:\n"
    "  mailpack [BUILD OPTIONS] [INI]\n"
    "  mailpack (--src DIR | --file F [--file F ...]) --out PATH [--cmd TEXT]\n"
    "           [BUILD OPTIONS]\n"
    "  mailpack --init [PATH] [--force]\n"
    "  mailpack --help | --version\n"
    "\n"
    "Makes a viewer package that can be mailed: the viewer stub, the command\n"
    "line and the source files in one program.\n"
    "\n"
    "The first form builds what the configuration file INI names. Without INI\n"
    "it takes ./Tibrel.ini when the current folder has one, else Tibrel.ini\n"
    "beside the library. Relative paths in a configuration file are taken\n"
    "from that file's folder. The second form writes such a file for you, to\n"
    "the temporary folder, and removes it afterwards; relative paths are\n"
    "taken from the current folder.\n"
    "\n";

// The exit statuses are spelled out here as plain text, so a change to ExitStatus in args.h has to
// be made here too.
const char kUsageTail[] =
    "\n"
    "Paths and the command line must fit 259 characters (a folder 258) and\n"
    "may not hold line breaks. Before the build mailpack lists the sources\n"
    "and warns about what will not arrive as it is: names that Windows\n"
    "cannot hold, for a Windows package (':' becomes '_' there), control\n"
    "characters (become '_'), FIFOs, sockets and devices (skipped), folder\n"
    "links that loop (followed once).\n"
    "Messages from the library are printed as \"mailpack: PATH: reason\" on\n"
    "standard error; on a terminal a progress bar shows the build, and a\n"
    "summary line follows a package that was written.\n"
    "\n"
    "Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops a build: every temporary file is\n"
    "removed, an existing package stays as it was, and the exit status is 130.\n"
    "\n"
    "Exit status: 0 the package was written; 1 it was not: a failure, or\n"
    "nothing to do (the configuration names no sources, or cannot be read);\n"
    "2 a usage error; 130 interrupted.\n";

// The most archive workers --jobs takes.
constexpr int kMaxJobs = 1024;

// What the options seen so far have set.
struct Parsed {
  Options o;
  // Words that are not options, in order. Their meaning is settled only after the walk: the file
  // to write with --init, the configuration file otherwise.
  std::vector<std::string> positional;
  // optionGiven and cmdGiven are needed because 0 is a valid --option and an empty text a valid
  // --cmd, so the stored value alone cannot show that the option was there.
  bool help = false, version = false, init = false, optionGiven = false, cmdGiven = false;
  // --store is kept apart from o.option until all words are read; set at once, its bit would be
  // lost to an --option that follows.
  bool store = false, mailLimitGiven = false;
};

// Applies one option; `name` is the option as given, `value` its value (empty
// for an option without one). False with the reason in *error.
using Apply = bool (*)(Parsed* p, const std::string& name, const std::string& value,
                       std::string* error);

enum class Section { kMain, kBuild };  // where --help lists the option

struct Flag {
  const char* name;       // "--src"
  const char* shortName;  // "-q", or nullptr
  bool takesValue;        // "--name VALUE" / "--name=VALUE"
  // Only display text: --init shows "[PATH]" although takesValue is false, because its path
  // arrives as a positional word.
  const char* argument;   // what --help shows after the name ("DIR", "[PATH]"), or nullptr
  const char* help;       // --help's text for it; '\n' starts another line
  Section section;
  // Runs after ParseOption has checked that a value is present or absent as takesValue demands, so
  // it judges only the value itself and repeated use.
  Apply apply;
};

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Takes what strtol takes in base 10, so leading blanks and a sign pass, while "12x" fails because
// the end pointer stops at 'x'. *value is written only on success.
bool ParseInt(const std::string& text, int* value) {
  // strtol would turn an empty text into 0 with the end pointer on the terminator, which the test
  // below would accept.
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// The result is false in every case, so callers can set the reason and fail in one expression,
// also as the right side of ||.
bool Refuse(const std::string& why, std::string* error) {
  *error = why;
  return false;
}

// An empty value, as from "--src=", must stop here: Validate and Once read an empty string as "not
// given".
bool NonEmpty(const std::string& name, const std::string& v, std::string* error) {
  return !v.empty() || Refuse(name + " needs a non-empty value", error);
}

// Works only for options that also pass NonEmpty, since an empty current value counts as not yet
// given.
bool Once(const std::string& name, const std::string& current, std::string* error) {
  return current.empty() || Refuse(name + " given twice", error);
}

// Rows appear in --help in this order within their section. The functions capture nothing, which
// lets them convert to the plain Apply pointer; whatever they need to remember goes into Parsed.
const Flag kFlags[] = {
    {"--src", nullptr, true, "DIR", "pack the whole folder tree DIR", Section::kMain,
     [](Parsed* p, const std::string& name, const std::string& v, std::string* error) {
       if (!NonEmpty(name, v, error) || !Once(name, p->o.src, error)) return false;
       p->o.src = v;
       return true;
     }},
    {"--file", nullptr, true, "F",
     "pack the file F (repeat for more files; a second file\n"
     "with the same name is stored as \"name (2).ext\")",
     Section::kMain,
     [](Parsed* p, const std::string& name, const std::string& v, std::string* error) {
       if (!NonEmpty(name, v, error)) return false;
       p->o.files.push_back(v);
       return true;
     }},
    {"--out", nullptr, true, "PATH",
     "the package to write (with --short: the ZIP archive that\n"
     "receives the short-name package)",
     Section::kMain,
     [](Parsed* p, const std::string& name, const std::string& v, std::string* error) {
       if (!NonEmpty(name, v, error) || !Once(name, p->o.out, error)) return false;
       p->o.out = v;
       return true;
     }},
    {"--cmd", nullptr, true, "TEXT",
     "the command line stored in the package (the file the\n"
     "viewer opens first)",
     Section::kMain,
     [](Parsed* p, const std::string&, const std::string& v, std::string* error) {
       // Once would not do here: after an empty --cmd a second one would slip through.
       if (p->cmdGiven) return Refuse("--cmd given twice", error);
       p->o.cmd = v;
       p->cmdGiven = true;
       return true;
     }},
    {"--init", nullptr, false, "[PATH]",
     "write a commented configuration template (default:\n"
     "Tibrel.ini here); an existing file is kept unless --force",
     Section::kMain,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->init = true;
       return true;
     }},
    {"--force", nullptr, false, nullptr,
     "with --init: replace an existing file; with a build:\n"
     "write over an output that is not a package made here\n"
     "(with --short: not a ZIP archive), or not a file",
     Section::kMain,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->o.force = true;
       return true;
     }},
    {"--help", "-h", false, nullptr, "this text", Section::kMain,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->help = true;
       return true;
     }},
    {"--version", nullptr, false, nullptr, "the version", Section::kMain,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->version = true;
       return true;
     }},
    {"--short", nullptr, false, nullptr,
     "a short-name package (8.3 names) put into a ZIP archive,\n"
     "instead of a long-name package with a ZIP payload",
     Section::kBuild,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->o.shortBuild = true;
       return true;
     }},
    {"--store", nullptr, false, nullptr,
     "store every file as it is, without compression (the same\n"
     "as --option 1; long-name packages only)",
     Section::kBuild,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->store = true;
       return true;
     }},
    {"--option", nullptr, true, "N",
     "a number handed to the archive step unchanged (long-name\n"
     "packages only; default 0; bit 0 is --store)",
     Section::kBuild,
     [](Parsed* p, const std::string&, const std::string& v, std::string* error) {
       if (p->optionGiven) return Refuse("--option given twice", error);
       // ParseInt writes straight into the Options; a refused text leaves the default 0 there.
       if (!ParseInt(v, &p->o.option))
         return Refuse("--option needs a whole number, not '" + v + "'", error);
       p->optionGiven = true;
       return true;
     }},
    {"--jobs", nullptr, true, "N",
     "list the sources and compress on N threads (default:\n"
     "every core); sets TRALVO_JOBS for the archive library",
     Section::kBuild,
     [](Parsed* p, const std::string&, const std::string& v, std::string* error) {
       // Accepted values start at 1, so 0 can stand for "not given" and no extra flag is needed.
       if (p->o.jobs != 0) return Refuse("--jobs given twice", error);
       if (!ParseInt(v, &p->o.jobs) || p->o.jobs < 1 || p->o.jobs > kMaxJobs) {
         // ParseInt has already stored a number that is merely out of range, such as 5000, so the
         // "not given" value is put back.
         p->o.jobs = 0;
         return Refuse("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) +
                         ", not '" + v + "'",
                     error);
       }
       return true;
     }},
    {"--mail-limit", nullptr, true, "SIZE",
     "warn when the package, encoded for mail, passes SIZE\n"
     "(default 25MB; 0: never)",
     Section::kBuild,
     [](Parsed* p, const std::string& name, const std::string& v, std::string* error) {
       if (p->mailLimitGiven) return Refuse(name + " given twice", error);
       if (!ParseSize(v, &p->o.mailLimit))
         return Refuse(name + " needs a size such as 25MB or 10000000, not '" + v + "'", error);
       p->mailLimitGiven = true;
       return true;
     }},
    {"--for", nullptr, true, "SYSTEM",
     "make the package for SYSTEM: windows, linux or linux32\n"
     "(default: the system mailpack runs on)",
     Section::kBuild,
     [](Parsed* p, const std::string& name, const std::string& v, std::string* error) {
       if (p->o.targetGiven) return Refuse(name + " given twice", error);
       if (!ParseTarget(v, &p->o.target))
         return Refuse(name + " takes " + TargetNames() + ", not '" + v + "'", error);
       p->o.targetGiven = true;
       return true;
     }},
    {"--quiet", "-q", false, nullptr,
     "no progress bar and no summary; warnings and errors\n"
     "still show",
     Section::kBuild,
     [](Parsed* p, const std::string&, const std::string&, std::string*) {
       p->o.quiet = true;
       return true;
     }},
};

// Compares whole names, so an abbreviation such as "--sr" is not found.
const Flag* FindFlag(const std::string& name) {
  for (const Flag& f : kFlags) {
    if (name == f.name || (f.shortName != nullptr && name == f.shortName)) return &f;
  }
  return nullptr;
}

// The option lines of one section of --help: names in a column of 15, the
// text beside them.
std::string OptionLines(Section section) {
  constexpr size_t kColumn = 15;
  std::string lines;
  for (const Flag& f : kFlags) {
    if (f.section != section || f.help == nullptr) continue;
    std::string left = f.shortName != nullptr ? std::string(f.shortName) + ", " + f.name : f.name;
    if (f.argument != nullptr) left += std::string(" ") + f.argument;
    // Pads short names to the column and gives longer ones a single space. "--src DIR" grows from
    // 9 to 15 characters; "--mail-limit SIZE" has 17 and becomes 18, so its first text line starts
    // further right.
    left.resize(left.size() < kColumn ? kColumn : left.size() + 1, ' ');
    lines += "  " + left;
    for (const char* h = f.help; *h != '\0'; ++h) {
      lines += *h;
      // Continuation lines start under the text column: two spaces of indent plus the 15 of the
      // column.
      if (*h == '\n') lines += std::string(2 + kColumn, ' ');
    }
    lines += '\n';
  }
  return lines;
}

// Checks the combination of what was given; false with the reason.
bool Validate(const Parsed& p, std::string* error) {
  const Options& o = p.o;
  bool sources = !o.src.empty() || !o.files.empty();
  if (p.init) {
    if (sources || !o.out.empty() || p.cmdGiven || o.shortBuild || p.optionGiven || o.jobs != 0 ||
        p.mailLimitGiven || o.targetGiven)
      return Refuse("--init takes only a path and --force", error);
    if (p.positional.size() > 1) return Refuse("--init takes one path", error);
    return true;
  }
  // Covers --store as well, because ParseArgs sets optionGiven for it before calling this.
  if (o.shortBuild && p.optionGiven)
    return Refuse("--option and --store apply to long-name packages only, not with --short", error);
  if (sources) {
    if (!o.src.empty() && !o.files.empty())
      return Refuse("--src and --file exclude each other", error);
    if (o.out.empty()) return Refuse("--src and --file need --out PATH", error);
    if (!p.positional.empty())
      return Refuse("a configuration file cannot be combined with --src or --file", error);
  } else {
    if (!o.out.empty() || p.cmdGiven) return Refuse("--out and --cmd go with --src or --file", error);
    if (p.positional.size() > 1) return Refuse("one configuration file at most", error);
    // An empty name would reach the build as an empty Options::ini, which means the default
    // configuration, so a mistake such as an unset shell variable would build something else.
    if (p.positional.size() == 1 && p.positional[0].empty())
      return Refuse("the configuration file's name is empty", error);
  }
  // A line break would start a new line of the configuration file.
  bool breaks = HasLineBreak(o.src) || HasLineBreak(o.out) || HasLineBreak(o.cmd);
  for (const std::string& f : o.files) breaks = breaks || HasLineBreak(f);
  if (breaks) return Refuse("values may not contain line breaks", error);
  return true;
}

// Reads the option at argv[*i] (and its value, moving *i past it).
bool ParseOption(int argc, char** argv, int* i, Parsed* p, std::string* error) {
  std::string arg = argv[*i];
  std::string name = arg, value;
  bool hasInline = false;
  size_t eq = arg.find('=');
  // Splits at the first '=', so "--cmd=a=b" gives the value "a=b". Short names are not split:
  // "-q=1" is looked up whole and is unknown.
  if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    hasInline = true;
  }
  const Flag* flag = FindFlag(name);
  if (flag == nullptr) return Refuse("unknown option '" + arg + "'", error);
  if (!flag->takesValue && hasInline) return Refuse(name + " takes no value", error);
  if (flag->takesValue && !hasInline) {
    if (*i + 1 >= argc) return Refuse(name + " needs a value", error);
    // The next word is taken whatever it looks like, so "--cmd --help" stores "--help" as the
    // text. Moving *i keeps ParseArgs from reading that word again.
    value = argv[++*i];
  }
  return flag->apply(p, name, value, error);
}

}  // namespace

// Works in whole numbers: the digits after the point are kept as fraction over scale. "1.5MB"
// gives whole 1, fraction 5, scale 10 and factor 1000000, hence 1000000 + 5 * 1000000 / 10 =
// 1500000. Parts of a byte are cut off, and *bytes is written only on success.
bool ParseSize(const std::string& text, uint64_t* bytes) {
  size_t i = 0;
  uint64_t whole = 0, fraction = 0, scale = 1;
  constexpr uint64_t kMost = 1000000000000000000ull;  // an exabyte: more than any mail
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked after each digit, so the next step multiplies at most 10^18 by ten, which still fits
    // 64 bits.
    if (whole > kMost) return false;
  }
  if (i == 0) return false;
  if (i < text.size() && text[i] == '.') {
    size_t digits = 0;
    // Digits past the ninth are read but ignored. That keeps fraction below 10^9, so its product
    // with the largest factor, 10^9, cannot overflow.
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
      if (digits < 9) {
        fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
        scale *= 10;
      }
    if (digits == 0) return false;
  }
  // Everything left counts as the unit, so trailing text or a space, as in "25 MB", matches no
  // unit and is refused.
  std::string unit;
  for (; i < text.size(); ++i)
    unit += static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
  uint64_t factor = 0;
  if (unit.empty() || unit == "b") factor = 1;
  else if (unit == "k" || unit == "kb") factor = 1000;
  else if (unit == "m" || unit == "mb") factor = 1000000;
  else if (unit == "g" || unit == "gb") factor = 1000000000;
  else return false;
  // Dividing the limit avoids the overflow that multiplying first could cause; for GB the largest
  // whole part is 10^9.
  if (whole > kMost / factor) return false;
  *bytes = whole * factor + fraction * factor / scale;
  return true;
}

const char* UsageText() {
  // Built on the first call and kept as a static, so the returned pointer stays valid after the
  // function returns.
  static const std::string text = kUsageHead + OptionLines(Section::kMain) + "\nBuild options:\n" +
                                  OptionLines(Section::kBuild) + kUsageTail;
  return text.c_str();
}

bool ParseArgs(int argc, char** argv, Options* out, std::string* error) {
  Parsed p;
  bool endOfOptions = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An empty word and a lone "-" count as positional, as does everything after "--", which lets
    // a file name start with a dash.
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      p.positional.push_back(arg);
    } else if (arg == "--") {
      endOfOptions = true;
    } else if (!ParseOption(argc, argv, &i, &p, error)) {
      return false;
    }
  }

  Options& o = p.o;
  // Has to come after the walk and before Validate. "--option 4" with --store gives 5 in either
  // order.
  if (p.store) {
    // Bit 0 of the option asks the archive step to store every entry.
    o.option |= 1;
    p.optionGiven = true;
  }
  // Answered before Validate, so --help works beside options that exclude each other; an unknown
  // option or a bad value has already failed in the walk. With both given, help wins.
  if (p.help || p.version) {
    o.action = p.help ? Action::kHelp : Action::kVersion;
    *out = o;
    return true;
  }
  if (!Validate(p, error)) return false;
  if (p.init) {
    o.action = Action::kInit;
    o.initPath = p.positional.empty() ? "Tibrel.ini" : p.positional[0];
  } else if (!o.src.empty() || !o.files.empty()) {
    o.action = Action::kBuildFromSources;
  } else {
    o.action = Action::kBuildFromIni;
    // Without a positional word ini stays empty, which tells the build to look for the default
    // configuration.
    if (!p.positional.empty()) o.ini = p.positional[0];
  }
  *out = o;
  return true;
}

}  // namespace mailpack
