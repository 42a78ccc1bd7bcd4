// mailpack: the command-line host of the library.
#include <cstdio>
#include <string>

#include "args.h"
#include "build_job.h"
#include "init_template.h"
#include "platform.h"
#include "report.h"

#ifndef TRALVO_VERSION
#define TRALVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace mailpack;
  // Taken once in the form the layer takes paths in (Win32: from the wide
  // command line, a name outside the code page as its short form).
  int unholdable = -1;
  argv = plat::ProgramArguments(&argc, argv, &unholdable);
  if (unholdable >= 0) {
    plat::WriteText(2, ("mailpack: " + std::string(argv[unholdable]) +
                        ": this system's code page cannot hold the name, and it names no file or "
                        "folder whose short name could stand for it\n")
                           .c_str(), true);
    return kExitUsage;
  }
  Options o;
  std::string error;
  if (!ParseArgs(argc, argv, &o, &error)) {
    Report(error);
    plat::WriteText(2, "Try 'mailpack --help'.\n", false);
    return kExitUsage;
  }
  switch (o.action) {
    case Action::kHelp:
      return plat::WriteText(1, UsageText(), false) ? kExitOk : kExitFailed;
    case Action::kVersion:
      return plat::WriteText(1, ("mailpack " + std::string(TRALVO_VERSION) + "\n").c_str(), false)
                 ? kExitOk
                 : kExitFailed;
    case Action::kInit:
      return RunInit(o);
    case Action::kBuildFromIni:
    case Action::kBuildFromSources:
      break;
  }
  return RunBuild(o);
}
