/*
 * Finds the configuration file, reads from it the values the library will read, and makes the
 * relative ones absolute. CheckIni tells whether the file can be used, ReadJob fills a Job from
 * it, and ResolveAgainst then changes that Job in place. ResolveAgainst sees only the list entries
 * that ReadJob stored, so it has to come second.
 */
#include "job_config.h"

#include "Tralvo32.h"
#include "config_text.h"
#include "platform.h"
#include "report.h"
#include "values.h"

namespace mailpack {

namespace {

const char kDefaultName[] = "Tibrel.ini";

// A value as the library reads it: into a 260-byte buffer.
std::string ReadValue(const char* section, const char* key, const std::string& ini) {
  char buf[kMaxValue + 1];
  uint32_t n = plat::ProfileString(section, key, "", buf, sizeof buf, ini.c_str());
  return std::string(buf, n);
}

bool Resolve(const char* what, const std::string& folder, size_t limit, std::string* value,
             bool* changed, std::string* error) {
  // An empty value means "not set" and must stay empty; joined to the folder, it would name the
  // folder itself.
  if (value->empty() || IsAbsolutePath(*value)) return true;
  std::string full;
  // The result goes to full first, so a value that fails the check is left as it was.
  if (!PrepareValue(what, JoinPath(folder, *value), limit, &full, error)) return false;
  *value = full;
  *changed = true;
  return true;
}

}  // namespace

Job ReadJob(const std::string& ini) {
  Job job;
  job.srcDir = ReadValue(kSectionMailPack, "SrcDir", ini);
  job.destDir = ReadValue(kSectionMailPack, "DestDir", ini);
  job.cmdLine = ReadValue(kSectionMailPack, "CmdLine", ini);
  job.listCount = plat::ProfileInt(kSectionSourceFiles, kSectionSourceFiles, 0, ini.c_str());
  // The list is read only without a SrcDir and up to kMaxListRead entries. Above that, files stays
  // empty while listCount keeps the number.
  if (job.srcDir.empty() && job.listCount > 0 && job.listCount <= kMaxListRead) {
    job.files.reserve(static_cast<size_t>(job.listCount));
    // Keys count from 1 and a missing key still adds an empty entry, so files[i] always belongs to
    // file(i + 1).
    for (int i = 1; i <= job.listCount; ++i)
      job.files.push_back(
          ReadValue(kSectionSourceFiles, ListKey(static_cast<size_t>(i)).c_str(), ini));
    job.listRead = true;
  }
  return job;
}

// Looks at listCount and not at files, so a list too long to be read still counts as work.
bool NothingToDo(const Job& job) { return job.srcDir.empty() && job.listCount <= 0; }

bool ResolveAgainst(const std::string& folder, Job* job, bool* changed, std::string* error) {
  *changed = false;
  // CmdLine is not resolved. The first failure ends the work, and values resolved before it stay
  // changed.
  if (!Resolve("SrcDir", folder, kMaxFolder, &job->srcDir, changed, error)) return false;
  if (!Resolve("DestDir", folder, kMaxValue, &job->destDir, changed, error)) return false;
  for (size_t i = 0; i < job->files.size(); ++i) {
    std::string what = ListKey(i + 1);
    if (!Resolve(what.c_str(), folder, kMaxValue, &job->files[i], changed, error)) return false;
  }
  return true;
}

std::string DefaultIni() {
  std::string here;
  uint32_t attrs = plat::PathAttributes(kDefaultName);
  // A file in the current folder comes first; a folder of that name is passed over in favour of
  // the library's place.
  if (attrs != plat::kNoAttributes && !(attrs & plat::kAttrDirectory) &&
      Absolute(kDefaultName, &here))
    return here;
  char lib[kMaxValue + 1];
  // The address of MakeEXE32 identifies the module whose path is wanted.
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&MakeEXE32), lib, sizeof lib);
  // A length that fills the buffer means the path may be cut, so no default is given.
  if (n == 0 || n >= sizeof lib) return "";
  std::string folder = FolderOf(std::string(lib, n));
  // No separator is added, so the result of FolderOf has to end in one.
  return folder.empty() ? "" : folder + kDefaultName;
}

namespace {

// An argument as the user would type it again: quoted when it holds a space.
std::string ShownArgument(const std::string& arg) {
  return arg.find_first_of(" \t'\"") == std::string::npos ? arg : "'" + arg + "'";
}

}  // namespace

bool CheckIni(const std::string& ini, const std::string& given, std::string* error) {
  uint32_t attrs = plat::PathAttributes(ini.c_str());
  // Comes first, because the flag tests below mean nothing without attributes.
  if (attrs == plat::kNoAttributes) {
    *error = "cannot read the configuration file " + ini + ": " + LastReason();
    return false;
  }
  if (attrs & plat::kAttrDirectory) {
    // A folder where a configuration file goes: --src was forgotten.
    *error = "cannot read the configuration file " + ini + ": it is a folder (did you mean --src " +
             ShownArgument(given) + "?)";
    return false;
  }
  if (attrs & plat::kAttrDevice) {
    *error = "cannot read the configuration file " + ini + ": not a regular file";
    return false;
  }
  return true;
}

}  // namespace mailpack
