// Runs a program through the standard library's command processor (a POSIX
// shell, or cmd.exe on Windows), its output and errors caught in a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace testing_support {

struct RunResult {
  int status;  // the exit code; -1 when the program could not be run
  std::string output;
};

// One argument in double quotes, which both command processors take. The
// arguments here are ours (paths and options): none holds a quote.
inline std::string Quote(const std::string& arg) { return "\"" + arg + "\""; }

// Runs program with args (already quoted where needed), output and errors
// together, caught in outFile (removed afterwards). prefix, when not empty,
// goes before the program (e.g. a POSIX "env -u NAME").
inline RunResult RunProgram(const std::string& program, const std::string& args,
                            const std::string& outFile, const std::string& prefix = "") {
  // cmd.exe drops the first and the last quote of a line that starts with
  // one, so the line never starts with a quote: "cd ." is a no-op for both.
  std::string cmd = "cd . && " + (prefix.empty() ? "" : prefix + " ") + Quote(program) +
                    (args.empty() ? "" : " " + args) + " > " + Quote(outFile) + " 2>&1";
  std::fflush(nullptr);
  int st = std::system(cmd.c_str());
  RunResult r{-1, ReadFile(outFile)};
  std::remove(outFile.c_str());
  const int shift = TRALVO_SYSTEM_STATUS_SHIFT;
  // A POSIX wait status with low bits set is a program stopped by a signal.
  if (st == -1 || (st & ((1 << shift) - 1)) != 0) return r;
  r.status = shift ? (st >> shift) & 0xFF : st;
  return r;
}

}  // namespace testing_support
