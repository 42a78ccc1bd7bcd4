#include "build_job.h"

#include <cstdio>

#include "config_check.h"
#include "config_text.h"
#include "host_os.h"
#include "job_config.h"
#include "library_call.h"
#include "outputs.h"
#include "platform.h"
#include "report.h"
#include "source_scan.h"
#include "targets.h"
#include "temp_config.h"
#include "values.h"

namespace mailpack {

namespace {

int Usage(const std::string& error) {
  Report(error);
  std::fprintf(stderr, "Try 'mailpack --help'.\n");
  return kExitUsage;
}

// A source folder that is not there fails here, with its reason, before
// anything is written.
bool CheckSourceFolder(const Job& job) {
  if (job.srcDir.empty()) return true;
  uint32_t attrs = plat::PathAttributes(job.srcDir.c_str());
  if (attrs == plat::kNoAttributes) {
    Report(ShownPath(job.srcDir) + ": " + LastReason());
    return false;
  }
  if (!(attrs & plat::kAttrDirectory)) {
    Report(ShownPath(job.srcDir) + ": not a folder");
    return false;
  }
  return true;
}

// The configuration file's text, as the profile reader takes it (at most
// 16 MiB); false when it cannot be read (the build says why).
bool ReadConfigText(const std::string& ini, std::string* text) {
  constexpr size_t kMost = 16u << 20;
  plat::FileHandle h = plat::OpenRead(ini.c_str());
  if (h == plat::kInvalidFile) return false;
  char chunk[16384];
  uint32_t got = 0;
  bool ok;
  while ((ok = plat::ReadBytes(h, chunk, sizeof chunk, &got)) && got > 0 && text->size() < kMost)
    text->append(chunk, got);
  plat::CloseFile(h);
  return ok && text->size() <= kMost;
}

// Lists the sources, prints what the user should know, arms the interrupt
// handlers and calls the library on ini, or on a temporary copy of job
// when writeConfig is set.
int Build(const Options& o, const std::string& ini, const Job& job, bool writeConfig,
          const std::string& shownDest) {
  if (!CheckSourceFolder(job)) return kExitFailed;
  const Target target = o.targetGiven ? o.target : NativeTarget();
  Job built = job;
  std::string error;
  if (!FindCompanions(target, &built.companionDir, &error)) {
    Report(error);
    return kExitFailed;
  }
  // Sizes are for the bar, the summary and the limits of the short build's
  // records and of --store; without them a file costs its listing alone.
  const bool sizes = !o.quiet || o.shortBuild || (o.option & 1);
  SourceScan scan = ScanSources(job, o.shortBuild, target == Target::kWindows, ScanWorkers(o.jobs), sizes);
  for (const std::string& w : scan.warnings) Warn(w);
  bool stage = false;
  // An output that is a source has its own message, later.
  if (!scan.outputIsSource && !CheckOutput(o, job.destDir, shownDest, &stage, &error)) {
    Report(error);
    return kExitFailed;
  }
  // What the sender reads after Ctrl-C: the handler removes what the build
  // made so far, and an earlier package at the output is never touched. Set
  // before the handler is armed, so that no interrupt ends without it.
  {
    std::string note = "mailpack: interrupted: no package written";
    if (plat::PathAttributes(job.destDir.c_str()) != plat::kNoAttributes)
      note += "; " + ShownPath(shownDest) + " is as it was";
    plat::SetInterruptNote(note.c_str());
  }
  if (!RemoveTemporariesOnInterrupt()) Warn("Ctrl-C may leave temporary files behind");

  // A forced build over what the library cannot replace writes beside it.
  StagedOutput staged;
  // The companions' folder reaches the library through the configuration.
  if (!built.companionDir.empty()) {
    if (job.srcDir.empty() && !job.listRead) {
      Report(std::string("cannot make the package for ") + TargetName(target) +
             ": the list of files is too long to hand on");
      return kExitFailed;
    }
    writeConfig = true;
  }
  if (stage) {
    if (job.srcDir.empty() && !job.listRead) {
      Report("cannot write over " + ShownPath(shownDest) +
             " with --force: the list of files is too long to hand on");
      return kExitFailed;
    }
    if (!staged.Create(job.destDir, &error)) {
      Report(error);
      return kExitFailed;
    }
    built.destDir = staged.path();
    writeConfig = true;
  }

  TempConfig config;
  if (writeConfig &&
      !config.Create(ConfigText(built.srcDir, built.files, built.destDir, built.cmdLine,
                                        built.companionDir), &error)) {
    Report(error);
    return kExitFailed;
  }
  return CallLibrary(o, writeConfig ? config.path() : ini, built, shownDest, scan,
                     stage ? &staged : nullptr);
}

int BuildFromSources(const Options& o) {
  std::string error;
  Job job;
  if (!o.src.empty() && !PrepareValue("--src", o.src, kMaxFolder, &job.srcDir, &error))
    return Usage(error);
  for (const std::string& f : o.files) {
    if (NamedWithBackslash(f)) {
      Report(Printable(f) + ": a name holding '\\' cannot be packed (rename it, or leave it out of the list)");
      return kExitFailed;
    }
    job.files.emplace_back();
    if (!PrepareValue("--file", f, kMaxValue, &job.files.back(), &error)) return Usage(error);
  }
  if (!PrepareValue("--out", o.out, kMaxValue, &job.destDir, &error)) return Usage(error);
  if (o.cmd.size() > kMaxValue)
    return Usage("--cmd is " + std::to_string(o.cmd.size()) + " characters long; at most " +
                 std::to_string(kMaxValue) + " fit");
  job.cmdLine = o.cmd;
  job.listCount = static_cast<int>(job.files.size());
  job.listRead = true;
  return Build(o, "", job, true, o.out);
}

int BuildFromIni(const Options& o) {
  std::string error, ini;
  if (o.ini.empty()) {
    std::string def = DefaultIni();
    if (def.empty() || plat::PathAttributes(def.c_str()) == plat::kNoAttributes) {
      Report("nothing to do: no configuration file given, no Tibrel.ini here, and " +
             (def.empty() ? std::string("the library's folder is unknown") : def + " does not exist"));
      return kExitFailed;
    }
    ini = def;
  } else if (!PrepareValue("configuration file", o.ini, kMaxValue, &ini, &error)) {
    return Usage(error);
  }
  if (!CheckIni(ini, o.ini.empty() ? ini : o.ini, &error)) {
    Report(error);
    return kExitFailed;
  }

  Job job = ReadJob(ini);
  std::string text;
  if (ReadConfigText(ini, &text))
    for (const std::string& w : CheckConfigText(ShownPath(o.ini.empty() ? ini : o.ini), text,
                                                !job.srcDir.empty(), job.listCount))
      Warn(w);
  if (NothingToDo(job)) {
    Report("nothing to do: " + ini +
           " names no sources (SrcDir, or Source Files with file1..fileN)");
    return kExitFailed;
  }
  if (job.destDir.empty()) {
    Report("nothing to do: " + ini + " names no DestDir (the package to write)");
    return kExitFailed;
  }
  std::string written = job.destDir;
  bool changed = false;
  if (!ResolveAgainst(FolderOf(ini), &job, &changed, &error)) {
    Report(ini + ": " + error);
    return kExitFailed;
  }
  // A DestDir relative to the configuration's folder is named in full.
  std::string shownDest = IsAbsolutePath(written) ? written : job.destDir;
  // A list too long to read back keeps its paths as written.
  bool rewrite = changed && (!job.srcDir.empty() || job.listRead);
  return Build(o, ini, job, rewrite, shownDest);
}

}  // namespace

int RunBuild(const Options& o) {
  // What builds that were killed left behind (here, in the temporary folder,
  // anywhere) goes before this one starts, and the user hears how much.
  plat::SweptTemporaries swept{0, 0};
  if (plat::SweepTemporaries(&swept) && swept.files > 0)
    Report("removed " + std::to_string(swept.files) + (swept.files == 1 ? " file" : " files") +
           " (" + FormatSize(swept.bytes) + ") that killed builds had left behind");
  return o.action == Action::kBuildFromSources ? BuildFromSources(o) : BuildFromIni(o);
}

}  // namespace mailpack
