// Helpers of the archive library's tests: a request, a reader in another
// program (Python's zipfile), Info-ZIP's tools and pack's own reader, random
// and text bytes.
#pragma once

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pack.h"
#include "support/scratch.h"
#include "support/zip_contents.h"
#include "zipread.h"

namespace pack_test {

using testing_support::ReadFile;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// A request for names into archive: level 5, recurse 1, add 1, mask 7.
struct Request {
  Request(const std::string& archivePath, const std::vector<std::string>& nameList)
      : archive(archivePath), names(nameList), words(pack::RequestWords(nameList.size()), 0) {
    words[pack::kPackVersion] = GetZipDllVersion();
    words[pack::kLevel] = 5;
    words[pack::kRecurse] = 1;
    words[pack::kAdd] = 1;
    words[pack::kAttrMask] = 7;
    words[pack::kNameCount] = names.size();
    words[pack::kArchive] = reinterpret_cast<PackWord>(archive.c_str());
    for (size_t i = 0; i < names.size(); ++i)
      words[pack::kFirstName + i] = reinterpret_cast<PackWord>(names[i].c_str());
  }
  uint32_t Run() { return ZipDllExec(words.data()); }

  std::string archive;
  std::vector<std::string> names;
  std::vector<PackWord> words;
};

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Sets the number of workers pack uses (TRALVO_JOBS) for the next jobs;
// 0 removes the setting (the hardware's count).
inline void SetJobs(unsigned n) {
  static std::string setting;  // putenv keeps the string itself
  setting = "TRALVO_JOBS=" + (n ? std::to_string(n) : std::string());
  putenv(&setting[0]);
}

// The most an entry of size bytes may take: stored, plus the block headers
// of a deflate stream made of stored blocks.
inline uint64_t StoredBound(uint64_t size) { return size + 5 * (size / 65535 + size / (1 << 20) + 2); }

// Whether Info-ZIP's tools and Python can be started: not from a program
// running under an emulator.
inline bool HostToolsRun() { return !testing_support::Emulated(); }

// Info-ZIP's test of every entry.
inline bool UnzipTest(const std::string& zip) {
  return std::system(("unzip -tqq " + Quote(zip) + " >/dev/null 2>&1").c_str()) == 0;
}

using testing_support::AppendBytes;
using testing_support::PythonZipEntries;

// name -> bytes of every entry through pack's reader; ok false when anything fails.
inline std::map<std::string, std::string> ReaderEntries(const std::string& zip, bool* ok) {
  std::string why;
  return testing_support::ReaderZipEntries(zip, ok, &why);
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

inline std::string TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"archive", "entry", "folder", "stream", "deflate", "the",
                                       "of", "and", "photo", "letter", "window", "record"};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[gen() % 12];
    s += (gen() % 9 == 0) ? "\n" : " ";
  }
  s.resize(n);
  return s;
}

// Every file under dir, relative name -> bytes; folders as "name/" -> "".
inline std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> all;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).generic_string();
    all[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path());
  }
  return all;
}

}  // namespace pack_test
