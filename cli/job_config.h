// What a configuration file names, read back as the library will read it,
// and where mailpack finds one when none is given.
#pragma once

#include <string>
#include <vector>

namespace mailpack {

struct Job {
  std::string srcDir;
  std::string destDir;
  std::string cmdLine;
  int listCount = 0;               // Source Files, as the library reads it
  std::vector<std::string> files;  // file1..fileN when SrcDir is empty and N is readable
  bool listRead = false;           // files holds the whole list
  std::string companionDir;        // another system's companions (--for); empty: the library's own
};

// The configuration in ini as the library will read it: values cut to 259
// characters, the list only when SrcDir is empty and listCount is at most
// kMaxListRead.
Job ReadJob(const std::string& ini);
constexpr int kMaxListRead = 1000000;

// True when the job names no sources: the library would do nothing.
bool NothingToDo(const Job& job);

// Makes the relative paths of job (SrcDir, DestDir, the listed files)
// absolute against folder, the configuration file's own folder. True when
// any changed; false with a one-line reason in *error when a path cannot be
// made absolute or does not fit.
bool ResolveAgainst(const std::string& folder, Job* job, bool* changed, std::string* error);

// The configuration a bare mailpack builds: ./Tibrel.ini when the current
// folder has one, else Tibrel.ini beside the library (which may not exist).
// Empty when neither can be named.
std::string DefaultIni();

// Checks that ini (given as the user wrote it) can be read as a
// configuration file: a regular file. false with a one-line reason in *error.
bool CheckIni(const std::string& ini, const std::string& given, std::string* error);

}  // namespace mailpack
