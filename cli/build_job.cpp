#include "build_job.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Tralvo32.h"
#include "platform.h"
#include "progress.h"
#include "terminal.h"

namespace mailpack {

namespace {

namespace fs = std::filesystem;

// The library reads every value into a 260-byte buffer, and adds a
// separator to SrcDir.
constexpr size_t kMaxValue = 259;
constexpr size_t kMaxFolder = kMaxValue - 1;
// The progress total reads at most this many list entries (each read scans
// the file again).
constexpr int kMaxListForTotal = 10000;

const char kSectionMailPack[] = "MailPack";
const char kSectionSourceFiles[] = "Source Files";

// ---------------------------------------------------------------- values

// The absolute form of path; false when the platform cannot give one.
bool Absolute(const std::string& path, std::string* out) {
  std::vector<char> buf(kMaxValue + 1);
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t n = plat::FullPath(path.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      out->assign(buf.data(), n);
      return true;
    }
    buf.resize(n);
  }
  return false;
}

// Makes a path value absolute and checks that it fits limit characters.
bool PrepareValue(const char* what, const std::string& given, size_t limit, std::string* out,
                  std::string* error) {
  if (!Absolute(given, out)) {
    // Windows' 8-bit path calls refuse names past their limit, which is ours.
    if (given.size() > limit) {
      *error = std::string(what) + ": '" + given + "' is " + std::to_string(given.size()) +
               " characters long; at most " + std::to_string(limit) + " fit";
      return false;
    }
    *error = std::string(what) + ": cannot make an absolute path of '" + given + "'";
    return false;
  }
  if (out->size() > limit) {
    *error = std::string(what) + ": '" + *out + "' is " + std::to_string(out->size()) +
             " characters long; at most " + std::to_string(limit) + " fit";
    return false;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

// A value as the profile reader gives it back: quoted when blanks at either
// end or quotes around it would otherwise be taken off.
std::string IniValue(const std::string& v) {
  if (v.empty()) return v;
  bool edge = IsBlank(v.front()) || IsBlank(v.back()) || IsQuote(v.front()) || IsQuote(v.back());
  return edge ? "\"" + v + "\"" : v;
}

// ---------------------------------------------------------------- the temporary configuration

// Known to the signal handler, so that an interrupted run leaves nothing behind.
char g_signalFile[1024];
char g_signalFolder[1024];
volatile std::sig_atomic_t g_signalArmed = 0;

// remove() is a thin call to unlink or rmdir, both safe in a handler on POSIX.
extern "C" void RemoveTempOnSignal(int sig) {
  if (g_signalArmed) {
    std::remove(g_signalFile);
    std::remove(g_signalFolder);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void CopyForSignal(char* dst, size_t size, const std::string& s) {
  std::snprintf(dst, size, "%s", s.c_str());
}

// A configuration file in a fresh private folder, both removed on destruction.
class TempConfig {
 public:
  TempConfig() = default;
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;
  ~TempConfig() {
    g_signalArmed = 0;
    if (!file_.empty()) plat::DeletePath(file_.c_str());
    if (!folder_.empty()) plat::RemoveFolder(folder_.c_str());
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }

  // Writes text to the file; false with the reason.
  bool Create(const std::string& text, std::string* error) {
    char folder[kMaxValue + 1];
    if (!plat::MakeTempFolder(folder, sizeof folder)) {
      *error = "cannot create a temporary folder for the configuration";
      return false;
    }
    folder_ = folder;
    std::string file = folder_;
    if (!plat::IsSeparator(file.back())) file += '/';
    file += "mailpack.ini";
    if (file.size() > kMaxValue || file.size() >= sizeof g_signalFile) {
      *error = "the temporary folder's path is too long: " + folder_;
      return false;
    }
    CopyForSignal(g_signalFolder, sizeof g_signalFolder, folder_);
    CopyForSignal(g_signalFile, sizeof g_signalFile, file);
    g_signalArmed = 1;
    std::signal(SIGINT, RemoveTempOnSignal);
    std::signal(SIGTERM, RemoveTempOnSignal);

    plat::FileHandle h = plat::CreateNew(file.c_str());
    if (h == plat::kInvalidFile) {
      *error = "cannot create " + file;
      return false;
    }
    file_ = file;
    uint32_t put = 0;
    uint32_t size = static_cast<uint32_t>(text.size());
    bool ok = plat::WriteBytes(h, text.data(), size, &put) && put == size;
    if (!plat::CloseFile(h)) ok = false;
    if (!ok) *error = "cannot write " + file;
    return ok;
  }

  const std::string& path() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

// ---------------------------------------------------------------- what the configuration names

struct Job {
  std::string srcDir;
  std::string destDir;
  int listCount = 0;
};

std::string ReadValue(const char* section, const char* key, const std::string& ini) {
  char buf[4096];
  uint32_t n = plat::ProfileString(section, key, "", buf, sizeof buf, ini.c_str());
  return std::string(buf, n);
}

std::string ListKey(int i) { return "file" + std::to_string(i); }

// The configuration as the library will read it.
Job ReadJob(const std::string& ini) {
  Job job;
  job.srcDir = ReadValue(kSectionMailPack, "SrcDir", ini);
  job.destDir = ReadValue(kSectionMailPack, "DestDir", ini);
  job.listCount = plat::ProfileInt(kSectionSourceFiles, kSectionSourceFiles, 0, ini.c_str());
  return job;
}

uint64_t SizeOf(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec)) return 0;
  uint64_t size = e.file_size(ec);
  return ec ? 0 : size;
}

// The bytes of the sources: the whole tree, or the listed files. Unreadable
// parts count 0; the total only scales the progress bar.
uint64_t SourceBytes(const Job& job, const std::string& ini) {
  uint64_t total = 0;
  std::error_code ec;
  std::string path;
  if (!job.srcDir.empty()) {
    if (!Absolute(job.srcDir, &path)) return 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) total += SizeOf(*it);
    return total;
  }
  int count = job.listCount < kMaxListForTotal ? job.listCount : kMaxListForTotal;
  for (int i = 1; i <= count; ++i) {
    std::string file = ReadValue(kSectionSourceFiles, ListKey(i).c_str(), ini);
    if (!file.empty() && Absolute(file, &path)) total += SizeOf(fs::directory_entry(path, ec));
  }
  return total;
}

// "Tibrel.ini" in the library's folder, where the library looks without a
// configuration file; empty when the folder cannot be found.
std::string DefaultIni() {
  char lib[kMaxValue + 1];
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&MakeEXE32), lib, sizeof lib);
  if (n == 0 || n >= sizeof lib) return "";
  std::string path(lib, n);
  size_t cut = path.size();
  while (cut > 0 && !plat::IsSeparator(path[cut - 1])) --cut;
  if (cut == 0) return "";
  return path.substr(0, cut) + "Tibrel.ini";
}

void Report(const std::string& text) { std::fprintf(stderr, "mailpack: %s\n", text.c_str()); }

// Calls the library with ini (empty: its default, read from readIni) and
// reports; the exit status.
int CallLibrary(const Options& o, const std::string& ini, const std::string& readIni) {
  Job job;
  if (!readIni.empty()) {
    job = ReadJob(readIni);
    // MakeEXE32 reports this as success and MakeEXE as failure; either way
    // no package is written.
    if (job.srcDir.empty() && job.listCount <= 0) {
      Report("nothing to do: " + readIni +
             " names no sources (SrcDir, or Source Files with file1..fileN)");
      return kExitFailed;
    }
  }

  char iniArg[kMaxValue + 1];
  std::snprintf(iniArg, sizeof iniArg, "%s", ini.c_str());
  char* arg = ini.empty() ? nullptr : iniArg;
  bool bar = StderrIsTerminal();
  int result;
  {
    Progress progress(bar && !readIni.empty() ? SourceBytes(job, readIni) : 0, bar);
    result = o.shortBuild ? MakeEXE(arg) : MakeEXE32(arg, o.option, 0);
  }
  if (result == 1) return kExitOk;
  Report(job.destDir.empty() ? std::string("the package was not made")
                             : "the package was not made: " + job.destDir);
  return kExitFailed;
}

int Usage(const std::string& error) {
  Report(error);
  std::fprintf(stderr, "Try 'mailpack --help'.\n");
  return kExitUsage;
}

int BuildFromSources(const Options& o) {
  std::string error, src, out;
  std::vector<std::string> files;
  if (!o.src.empty() && !PrepareValue("--src", o.src, kMaxFolder, &src, &error))
    return Usage(error);
  for (const std::string& f : o.files) {
    files.emplace_back();
    if (!PrepareValue("--file", f, kMaxValue, &files.back(), &error)) return Usage(error);
  }
  if (!PrepareValue("--out", o.out, kMaxValue, &out, &error)) return Usage(error);
  if (o.cmd.size() > kMaxValue)
    return Usage("--cmd is " + std::to_string(o.cmd.size()) + " characters long; at most " +
                 std::to_string(kMaxValue) + " fit");

  TempConfig config;
  if (!config.Create(ConfigText(src, files, out, o.cmd), &error)) {
    Report(error);
    return kExitFailed;
  }
  return CallLibrary(o, config.path(), config.path());
}

int BuildFromIni(const Options& o) {
  if (o.ini.empty()) {
    std::string def = DefaultIni();
    if (!def.empty() && plat::PathAttributes(def.c_str()) == plat::kNoAttributes) {
      Report("nothing to do: no configuration file given, and " + def + " does not exist");
      return kExitFailed;
    }
    return CallLibrary(o, "", def);
  }
  std::string error, ini;
  if (!PrepareValue("configuration file", o.ini, kMaxValue, &ini, &error)) return Usage(error);
  uint32_t attrs = plat::PathAttributes(ini.c_str());
  if (attrs == plat::kNoAttributes || (attrs & plat::kAttrDirectory)) {
    Report("cannot read the configuration file " + ini);
    return kExitFailed;
  }
  return CallLibrary(o, ini, ini);
}

}  // namespace

std::string ConfigText(const std::string& src, const std::vector<std::string>& files,
                       const std::string& out, const std::string& cmd) {
  // CRLF, which the profile readers of both platforms take.
  std::string t = "; Written by mailpack for one build; removed afterwards.\r\n";
  t += "[MailPack]\r\n";
  t += "SrcDir=" + IniValue(src) + "\r\n";
  t += "DestDir=" + IniValue(out) + "\r\n";
  t += "CmdLine=" + IniValue(cmd) + "\r\n";
  t += "[Source Files]\r\n";
  t += "Source Files=" + std::to_string(files.size()) + "\r\n";
  for (size_t i = 0; i < files.size(); ++i)
    t += ListKey(static_cast<int>(i + 1)) + "=" + IniValue(files[i]) + "\r\n";
  return t;
}

int RunBuild(const Options& o) {
  return o.action == Action::kBuildFromSources ? BuildFromSources(o) : BuildFromIni(o);
}

}  // namespace mailpack
