/*
 * One table ties each target to the name the command line takes and the one messages show; parsing
 * and both lookups read it, while the list of names is a separate string to keep in step.
 */
#include "targets.h"

namespace mailpack {

namespace {

struct Known {
  Target target;
  const char* name;
  const char* shown;  // in messages
};
const Known kTargets[] = {
    {Target::kWindows, "windows", "Windows"},
    {Target::kLinux, "linux", "Linux"},
    {Target::kLinux32, "linux32", "32-bit Linux"},
};

const Known& Find(Target t) {
  for (const Known& k : kTargets)
    if (k.target == t) return k;
  // Reached only for a value outside the table, which then reads as Windows.
  return kTargets[0];
}

}  // namespace

bool ParseTarget(const std::string& name, Target* out) {
  for (const Known& k : kTargets)
    if (name == k.name) {
      *out = k.target;
      return true;
    }
  return false;
}

const char* TargetName(Target t) { return Find(t).name; }

const char* TargetShownName(Target t) { return Find(t).shown; }

const char* TargetNames() { return "windows, linux, linux32"; }

}  // namespace mailpack
