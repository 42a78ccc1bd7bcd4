// Hand-written parsing: the options are few, and "--name=value" and
// "--name value" are both accepted.
#include "args.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace mailpack {

namespace {

const char kUsage[] =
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
    "\n"
    "  --src DIR      pack the whole folder tree DIR\n"
    "  --file F       pack the file F (repeat for more files; a second file\n"
    "                 with the same name is stored as \"name (2).ext\")\n"
    "  --out PATH     the package to write (with --short: the ZIP archive that\n"
    "                 receives the short-name package)\n"
    "  --cmd TEXT     the command line stored in the package (the file the\n"
    "                 viewer opens first)\n"
    "  --init [PATH]  write a commented configuration template (default:\n"
    "                 Tibrel.ini here); an existing file is kept unless --force\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Build options:\n"
    "  --short        a short-name package (8.3 names) put into a ZIP archive,\n"
    "                 instead of a long-name package with a ZIP payload\n"
    "  --store        store every file as it is, without compression (the same\n"
    "                 as --option 1; long-name packages only)\n"
    "  --option N     a number handed to the archive step unchanged (long-name\n"
    "                 packages only; default 0; bit 0 is --store)\n"
    "  --jobs N       compress on N threads (default: every core); sets\n"
    "                 TRALVO_JOBS for the archive library\n"
    "  -q, --quiet    no progress bar and no summary; warnings and errors\n"
    "                 still show\n"
    "\n"
    "Paths and the command line must fit 259 characters (a folder 258) and\n"
    "may not hold line breaks. Before the build mailpack lists the sources\n"
    "and warns about what will not arrive as it is: names that Windows\n"
    "cannot hold (':' or control characters become '_' there), FIFOs,\n"
    "sockets and devices (skipped), folder links that loop (followed once).\n"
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

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool ParseInt(const std::string& text, int* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// Checks the combination of what was given; false with the reason.
bool Validate(const Options& o, bool init, bool optionGiven, bool cmdGiven,
              const std::vector<std::string>& positional, std::string* error) {
  bool sources = !o.src.empty() || !o.files.empty();
  if (init) {
    if (sources || !o.out.empty() || cmdGiven || o.shortBuild || optionGiven || o.jobs != 0) {
      *error = "--init takes only a path and --force";
      return false;
    }
    if (positional.size() > 1) {
      *error = "--init takes one path";
      return false;
    }
    return true;
  }
  if (o.force) {
    *error = "--force goes with --init";
    return false;
  }
  if (o.shortBuild && optionGiven) {
    *error = "--option and --store apply to long-name packages only, not with --short";
    return false;
  }
  if (sources) {
    if (!o.src.empty() && !o.files.empty()) {
      *error = "--src and --file exclude each other";
      return false;
    }
    if (o.out.empty()) {
      *error = "--src and --file need --out PATH";
      return false;
    }
    if (!positional.empty()) {
      *error = "a configuration file cannot be combined with --src or --file";
      return false;
    }
  } else {
    if (!o.out.empty() || cmdGiven) {
      *error = "--out and --cmd go with --src or --file";
      return false;
    }
    if (positional.size() > 1) {
      *error = "one configuration file at most";
      return false;
    }
    if (positional.size() == 1 && positional[0].empty()) {
      *error = "the configuration file's name is empty";
      return false;
    }
  }
  // A line break would start a new line of the configuration file.
  bool breaks = HasLineBreak(o.src) || HasLineBreak(o.out) || HasLineBreak(o.cmd);
  for (const std::string& f : o.files) breaks = breaks || HasLineBreak(f);
  if (breaks) {
    *error = "values may not contain line breaks";
    return false;
  }
  return true;
}

}  // namespace

const char* UsageText() { return kUsage; }

bool ParseArgs(int argc, char** argv, Options* out, std::string* error) {
  Options o;
  std::vector<std::string> positional;
  bool help = false, version = false, init = false, optionGiven = false, cmdGiven = false;
  bool store = false, endOfOptions = false;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (endOfOptions || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      endOfOptions = true;
      continue;
    }
    std::string name = arg, inlineValue;
    bool hasInline = false;
    size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
      hasInline = true;
    }
    auto value = [&](std::string* v) {
      if (hasInline) {
        *v = inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        *error = name + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    auto once = [&](const std::string& current) {
      if (current.empty()) return true;
      *error = name + " given twice";
      return false;
    };
    auto fail = [&](const std::string& why) {
      *error = why;
      return false;
    };
    auto nonEmpty = [&](const std::string& v) {
      if (!v.empty()) return true;
      *error = name + " needs a non-empty value";
      return false;
    };

    bool isFlag = name == "--help" || name == "-h" || name == "--version" || name == "--short" ||
                  name == "--force" || name == "--init" || name == "--store" ||
                  name == "--quiet" || name == "-q";
    if (isFlag && hasInline) return fail(name + " takes no value");
    std::string v;
    if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--version") {
      version = true;
    } else if (name == "--short") {
      o.shortBuild = true;
    } else if (name == "--force") {
      o.force = true;
    } else if (name == "--init") {
      init = true;
    } else if (name == "--quiet" || name == "-q") {
      o.quiet = true;
    } else if (name == "--store") {
      store = true;
    } else if (name == "--option") {
      if (!value(&v)) return false;
      if (optionGiven) return fail("--option given twice");
      if (!ParseInt(v, &o.option)) return fail("--option needs a whole number, not '" + v + "'");
      optionGiven = true;
    } else if (name == "--jobs") {
      if (!value(&v)) return false;
      if (o.jobs != 0) return fail("--jobs given twice");
      if (!ParseInt(v, &o.jobs) || o.jobs < 1 || o.jobs > kMaxJobs) {
        o.jobs = 0;
        return fail("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) +
                    ", not '" + v + "'");
      }
    } else if (name == "--src") {
      if (!value(&v) || !nonEmpty(v) || !once(o.src)) return false;
      o.src = v;
    } else if (name == "--file") {
      if (!value(&v) || !nonEmpty(v)) return false;
      o.files.push_back(v);
    } else if (name == "--out") {
      if (!value(&v) || !nonEmpty(v) || !once(o.out)) return false;
      o.out = v;
    } else if (name == "--cmd") {
      if (!value(&v)) return false;
      if (cmdGiven) return fail("--cmd given twice");
      o.cmd = v;
      cmdGiven = true;
    } else {
      return fail("unknown option '" + arg + "'");
    }
  }

  if (store) {
    // Bit 0 of the option asks the archive step to store every entry.
    o.option |= 1;
    optionGiven = true;
  }
  if (help || version) {
    o.action = help ? Action::kHelp : Action::kVersion;
    *out = o;
    return true;
  }
  if (!Validate(o, init, optionGiven, cmdGiven, positional, error)) return false;
  if (init) {
    o.action = Action::kInit;
    o.initPath = positional.empty() ? "Tibrel.ini" : positional[0];
  } else if (!o.src.empty() || !o.files.empty()) {
    o.action = Action::kBuildFromSources;
  } else {
    o.action = Action::kBuildFromIni;
    if (!positional.empty()) o.ini = positional[0];
  }
  *out = o;
  return true;
}

}  // namespace mailpack
