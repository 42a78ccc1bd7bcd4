// mailpack: the command-line host of the library.
#include <cstdio>
#include <string>

#include "args.h"
#include "build_job.h"
#include "init_template.h"

#ifndef TRALVO_VERSION
#define TRALVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  using namespace mailpack;
  Options o;
  std::string error;
  if (!ParseArgs(argc, argv, &o, &error)) {
    std::fprintf(stderr, "mailpack: %s\nTry 'mailpack --help'.\n", error.c_str());
    return kExitUsage;
  }
  switch (o.action) {
    case Action::kHelp:
      std::fputs(UsageText(), stdout);
      return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    case Action::kVersion:
      std::printf("mailpack %s\n", TRALVO_VERSION);
      return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
    case Action::kInit:
      return RunInit(o);
    case Action::kBuildFromIni:
    case Action::kBuildFromSources:
      break;
  }
  return RunBuild(o);
}
