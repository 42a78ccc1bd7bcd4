// The viewer stub: a package's own program. It finds the package behind its
// image, and lists, checks or extracts it; with no argument it extracts the
// package where the user can see it and opens its document or an index.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "contents.h"
#include "extract.h"
#include "package.h"
#include "path_parts.h"
#include "platform.h"
#include "printable.h"
#include "progress.h"
#include "stub_runtime.h"
#include "target.h"
#include "view.h"

namespace {

const char kUsage[] =
    "usage: %s [-q] [--list [--records] | --check | --extract DIR [--force] | --version | --help]\n"
    "  (no argument)     extract the files where you can see them and open the\n"
    "                    package's document, or an index of its files\n"
    "  --list            the files as they will be extracted: name, size, date\n"
    "  --list --records  the package's records, for diagnosis\n"
    "  --check           check every file; names each damaged one (exit 1)\n"
    "  --extract DIR     extract into DIR (made if missing); existing files are\n"
    "                    kept unless --force is given\n"
    "  -q, --quiet       no progress and no notices: only failures and damage\n"
    "  --version         this program's version\n"
    "  --help            this text\n";

std::string g_program = "viewer";  // the name the user ran this program by
bool g_quiet = false;              // -q: only failures and damage are told

// Every line that holds a name goes out through the one escape.
std::string Shown(const std::string& text) { return plat::Printable(text); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", Shown(g_program).c_str(), Shown(message).c_str());
  return 1;
}

int Usage(const std::string& what) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", Shown(g_program).c_str(),
               Shown(what).c_str(), Shown(g_program).c_str());
  return 2;
}

std::string Date(int64_t unixSeconds) {
  if (unixSeconds == 0) return "-";
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm* tm = std::localtime(&t);
  char buf[32];
  if (!tm || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", tm) == 0) return "-";
  return buf;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Sums that never wrap: past the largest count they stay there.
uint64_t Add(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// What of an incomplete package did not arrive, after what did.
std::string Missing(const std::string& cutName) {
  return cutName.empty() ? "what came after them did not arrive"
                         : "'" + cutName + "' and what came after it did not arrive";
}

// The lines that tell the user a package was cut off, with how many of its
// files arrived whole; exit status 1.
int Incomplete(const viewer::Package& pkg, uint64_t whole, const std::string& cutName) {
  Fail(viewer::IncompleteText(pkg));
  return Fail(Count(whole, "file", "files") + " arrived whole; " + Missing(cutName));
}

int ListRecords(const viewer::Package& pkg) {
  std::printf("package at offset %llu, command line \"%s\"\n",
              static_cast<unsigned long long>(pkg.markerOffset), Shown(pkg.cmdLine).c_str());
  for (const viewer::Record& r : pkg.records) {
    const char* kind = r.directory ? "dir" : r.kind == 1 ? "zip" : "file";
    std::printf("%-4s %12llu  %s%s\n", kind, static_cast<unsigned long long>(r.size), Shown(r.name).c_str(),
                r.Whole() ? "" : ("  (" + std::to_string(r.arrived) + " bytes arrived)").c_str());
  }
  if (!pkg.incomplete) return 0;
  return Fail(viewer::IncompleteText(pkg));
}

int List(const viewer::Package& pkg) {
  std::vector<viewer::PackageFile> files;
  std::string error, cut;
  if (!viewer::PackageFiles(pkg, &files, &error, &cut)) return Fail(error);
  // A short-name package's records carry no time: its list has no date column.
  const viewer::Record* support = viewer::SupportRecord(pkg);
  const bool dated = support && support->name == viewer::kUnpackName;
  uint64_t count = 0, bytes = 0;
  for (const viewer::PackageFile& f : files) {
    if (f.folder) continue;
    ++count;
    bytes = Add(bytes, f.size);
    const std::string stored = f.renamed ? "  (stored as '" + Shown(f.stored) + "')" : "";
    if (dated)
      std::printf("%14llu  %-16s  %s%s\n", static_cast<unsigned long long>(f.size),
                  Date(f.modTime).c_str(), Shown(f.path).c_str(), stored.c_str());
    else
      std::printf("%14llu  %s%s\n", static_cast<unsigned long long>(f.size), Shown(f.path).c_str(),
                  stored.c_str());
  }
  std::printf("%s, %s\n", Count(count, "file", "files").c_str(), viewer::HumanSize(bytes).c_str());
  std::fflush(stdout);
  return pkg.incomplete ? Incomplete(pkg, count, cut) : 0;
}

// Whether a signer's certificate table follows the records.
void SayWhetherSigned(const viewer::Package& pkg) {
  if (pkg.image.isSigned)
    std::printf("signed: a certificate table of %u bytes follows the files\n",
                static_cast<unsigned>(pkg.image.certificateSize));
  else
    std::printf("not signed\n");
}

int Check(const viewer::Package& pkg) {
  uint64_t count = 0;
  std::vector<viewer::Damage> damage;
  if (viewer::CheckPackage(pkg, &count, &damage)) {
    if (!g_quiet) {
      std::printf("%s, all intact\n", Count(count, "file", "files").c_str());
      SayWhetherSigned(pkg);
    }
    return 0;
  }
  uint64_t files = 0;
  const viewer::Damage* cut = nullptr;
  for (const viewer::Damage& d : damage) {
    if (d.incomplete) {
      cut = &d;
    } else if (d.name.empty()) {
      std::printf("damaged: %s\n", Shown(d.why).c_str());
    } else {
      ++files;
      std::printf("damaged: %s: %s\n", Shown(d.name).c_str(), Shown(d.why).c_str());
    }
  }
  if (files) std::printf("%llu of %s damaged\n", static_cast<unsigned long long>(files),
                         Count(count, "file", "files").c_str());
  if (cut) {
    std::printf("%s\n%s intact; %s\n", Shown(cut->why).c_str(),
                Count(count - files, "file that arrived whole is", "files that arrived whole are").c_str(),
                Shown(Missing(cut->cutName)).c_str());
  }
  SayWhetherSigned(pkg);
  return 1;
}

// The folder that holds path, with its separator ("./" for a bare name;
// trailing separators do not count).
std::string ParentFolder(const std::string& path) {
  size_t end = path.find_last_not_of("/\\");
  if (end == std::string::npos) return path;  // a root
  size_t slash = path.find_last_of("/\\", end);
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The extraction's calls, passed on to the progress display, that count the
// files written so that an interrupt can say how far it came.
struct Counted {
  ExtractCalls calls;
  const ExtractCalls* inner;
  uint64_t done = 0, total = 0;
  std::string dir;

  Counted(const ExtractCalls* to, uint64_t files, const std::string& folder)
      : calls{&Counted::Notice, &Counted::Update, this, &Counted::Writing}, inner(to), total(files), dir(folder) {
    Note();
  }
  ~Counted() { plat::SetInterruptNote(nullptr); }
  void Note() const {
    plat::SetInterruptNote(Shown(g_program + ": interrupted: " + std::to_string(done) + " of " +
                                 Count(total, "file", "files") + " extracted into " + dir)
                               .c_str());
  }
  static void Notice(const char* line, void* context) {
    const Counted* self = static_cast<Counted*>(context);
    if (self->inner->notice) self->inner->notice(line, self->inner->context);
  }
  static void Update(uint64_t done, uint64_t total, void* context) {
    const Counted* self = static_cast<Counted*>(context);
    if (self->inner->progress) self->inner->progress(done, total, self->inner->context);
  }
  static void Writing(const char* path, int done, void* context) {
    Counted* self = static_cast<Counted*>(context);
    if (self->inner->writing) self->inner->writing(path, done, self->inner->context);
    if (done != 1) return;
    ++self->done;
    self->Note();
  }
};

int Extract(const viewer::Package& pkg, const std::string& dir, bool force) {
  // Names and room are checked before the folder is made: a refused
  // extraction leaves no folder behind.
  const bool make = plat::PathAttributes(dir.c_str()) == plat::kNoAttributes;
  std::string error, cut;
  std::vector<viewer::PackageFile> files;
  if (!viewer::CheckBeforeCreating(pkg, dir, make ? ParentFolder(dir) : dir, &error, &files, &cut))
    return Fail(error);
  uint64_t planned = 0;
  for (const viewer::PackageFile& f : files) planned += f.folder ? 0 : 1;
  if (make && !plat::CreateFolder(dir.c_str()))
    return Fail("cannot create " + dir + ": " + plat::ErrorText());
  // An interrupt removes the file being written and the module's copy, and
  // says how far the extraction came.
  plat::RemoveTemporariesOnInterrupt(130);
  viewer::Progress progress(g_program, g_quiet);
  Counted counted(progress.Calls(), planned, dir);
  viewer::ExtractOptions options;
  options.force = force;
  options.calls = &counted.calls;
  ExtractTotals totals{};
  bool ok = viewer::ExtractPackage(pkg, dir, options, &totals, &error);
  progress.Clear();
  // A folder made for nothing goes again (it is empty, or it stays).
  if (!ok && make && totals.files == 0 && totals.folders == 0) plat::RemoveFolder(dir.c_str());
  // A cut package gave what arrived whole: said, with what did not.
  const bool cutOff = !ok && pkg.incomplete && (totals.damaged || error == viewer::IncompleteText(pkg));
  if (!ok && totals.damaged == 0 && !cutOff) {
    Fail(error);
    // A write that failed midway (a full disk): what is there and what is not.
    if (totals.files > 0 || totals.folders > 0)
      Fail("extracted " + std::to_string(totals.files) + " of " + Count(planned, "file", "files") + " (" +
           viewer::HumanSize(totals.bytes) + ") into " + dir + "; " +
           Count(planned > totals.files ? planned - totals.files : 0, "file was", "files were") + " not written");
    return 1;
  }
  if (cutOff) Fail(viewer::IncompleteText(pkg));
  if (g_quiet && ok) return 0;
  std::string tail;
  if (totals.renamed) tail += ", " + Count(totals.renamed, "name", "names") + " changed";
  if (totals.damaged) tail += "; " + Count(totals.damaged, "damaged file", "damaged files") + " not extracted";
  if (cutOff) tail += "; " + Missing(cut);
  std::printf("extracted %s (%s) into %s%s\n", Count(totals.files, "file", "files").c_str(),
              viewer::HumanSize(totals.bytes).c_str(), Shown(dir).c_str(), Shown(tail).c_str());
  return ok ? 0 : 1;
}

struct Args {
  std::string mode;  // "", --list, --check, --extract, --help, --version
  std::string dir;
  bool force = false;
  bool records = false;
  bool quiet = false;
};

// Parses the command line; "" or the usage error in one line.
std::string Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--force") {
      a->force = true;
    } else if (arg == "-q" || arg == "--quiet") {
      a->quiet = true;
    } else if (arg == "--records") {
      a->records = true;
    } else if (arg == "--list" || arg == "--check" || arg == "--extract" || arg == "--help" ||
               arg == "-h" || arg == "--version") {
      if (arg == "-h") arg = "--help";
      if (!a->mode.empty()) return "'" + a->mode + "' and '" + arg + "' cannot go together";
      a->mode = arg;
      if (arg == "--extract") {
        if (i + 1 >= argc) return "--extract needs a folder";
        a->dir = argv[++i];
        if (a->dir.empty()) return "--extract needs a folder";
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else {
      return "unexpected argument '" + arg + "'";
    }
  }
  if (a->force && a->mode != "--extract") return "--force goes with --extract";
  if (a->records && a->mode != "--list") return "--records goes with --list";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  // Win32: from the wide command line, a name outside the code page as its short form.
  argv = plat::ProgramArguments(&argc, argv, nullptr);
  if (argc > 0 && argv[0] && *argv[0]) g_program = plat::BaseName(argv[0]);
  viewer::SetOutOfMemoryName(g_program);
  Args args;
  std::string wrong = Parse(argc, argv, &args);
  if (!wrong.empty()) return Usage(wrong);
  g_quiet = args.quiet;
  if (args.mode == "--help") {
    std::printf(kUsage, Shown(g_program).c_str());
    return 0;
  }
  if (args.mode == "--version") {
    std::printf("%s (%s) %s\n", Shown(g_program).c_str(), TRALVO_STUB_NAME, TRALVO_VERSION);
    return 0;
  }

  // The package is this program's own file; where the system cannot say
  // which that is (no /proc in a bare chroot), the name it was started by.
  char self[1024];
  uint32_t n = plat::ProgramPath(self, sizeof self);
  std::string path = n > 0 && n < sizeof self ? std::string(self) : std::string();
  if (path.empty() && argc > 0 && argv[0] && plat::PathAttributes(argv[0]) != plat::kNoAttributes)
    path = argv[0];
  if (path.empty()) return Fail("cannot find this program's own file");
  viewer::Package pkg;
  std::string error;
  if (!viewer::ReadPackage(path, &pkg, &error)) return Fail(error);

  if (args.mode == "--list") return args.records ? ListRecords(pkg) : List(pkg);
  if (args.mode == "--check") return Check(pkg);
  if (args.mode == "--extract") return Extract(pkg, args.dir, args.force);
  return viewer::View(pkg, g_program, g_quiet);
}
