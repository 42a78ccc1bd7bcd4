// mailpack's command line: what to run and with which values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "targets.h"

namespace mailpack {

// The process exit statuses.
enum ExitStatus { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130 };

// What most mail services take in one message, once encoded.
constexpr uint64_t kDefaultMailLimit = 25000000;

enum class Action {
  kBuildFromIni,      // mailpack [--short] [--store | --option N] [INI]
  kBuildFromSources,  // mailpack (--src DIR | --file F ...) --out PATH ...
  kInit,              // mailpack --init [PATH] [--force]
  kHelp,
  kVersion,
};

struct Options {
  Action action = Action::kBuildFromIni;
  bool shortBuild = false;         // MakeEXE instead of MakeEXE32
  int option = 0;                  // handed to MakeEXE32 unchanged
  std::string ini;                 // configuration file; empty: the library's default
  std::string src;                 // --src
  std::vector<std::string> files;  // --file, in order
  std::string out;                 // --out
  std::string cmd;                 // --cmd
  std::string initPath;            // --init's file
  bool force = false;              // --init may replace an existing file; a build may
                                   // write over an output it did not make
  bool quiet = false;              // no progress bar and no summary line
  int jobs = 0;                    // archive workers (--jobs); 0: the archive library's default
  uint64_t mailLimit = kDefaultMailLimit;  // --mail-limit: warn past this encoded size; 0: never
  Target target = Target::kLinux;  // --for: the system the package runs on
  bool targetGiven = false;        // without --for: NativeTarget()
};

// Parses a size as --mail-limit takes it: a number with an optional decimal
// fraction and an optional decimal unit (B, kB, MB, GB; k, M, G; any case).
bool ParseSize(const std::string& text, uint64_t* bytes);

// Parses argv[1..argc-1]; false with a one-line reason in *error on a usage error.
bool ParseArgs(int argc, char** argv, Options* out, std::string* error);
// The text --help prints.
const char* UsageText();

}  // namespace mailpack
