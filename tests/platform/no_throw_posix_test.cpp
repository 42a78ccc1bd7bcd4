// No exception crosses an entry of the platform layer: with the n-th
// allocation of the process failing (for every n until a call needs no
// more), each entry gives its result or fails cleanly with the
// out-of-memory code. This program replaces the global allocation
// functions, which the platform library's own calls reach too.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

// Allocations left before one fails; negative: none fails.
long g_allocationsLeft = -1;

void* Allocate(size_t size) {
  if (g_allocationsLeft == 0) {
    g_allocationsLeft = -1;  // one failure per run: the caller's cleanup may allocate
    throw std::bad_alloc();
  }
  if (g_allocationsLeft > 0) --g_allocationsLeft;
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using NoThrow = Scratch;

// Runs prepare, then call with the n-th allocation failing, for n = 0, 1,
// ... until a run sees no failure; each run must end in ok or in a clean
// failure with the out-of-memory code. Returns the number of runs.
int EveryAllocationFails(const std::function<void()>& prepare, const std::function<bool()>& call) {
  for (long n = 0; n < 10000; ++n) {
    prepare();
    plat::SetLastError(0);
    g_allocationsLeft = n;
    bool ok = false;
    bool threw = false;
    try {
      ok = call();
    } catch (...) {
      threw = true;
    }
    bool failedOne = g_allocationsLeft == -1;
    g_allocationsLeft = -1;
    EXPECT_FALSE(threw) << "allocation " << n;
    if (!failedOne) {
      EXPECT_TRUE(ok) << "with every allocation served";
      return static_cast<int>(n) + 1;
    }
    if (!ok) {
      EXPECT_EQ(plat::LastError(), ENOMEM) << "allocation " << n;
    }
  }
  ADD_FAILURE() << "never done";
  return 0;
}

// Only the platform's call runs with the failures armed: each case's names
// are made beforehand.
TEST_F(NoThrow, EntriesFailCleanlyWhenMemoryRunsOut) {
  WriteFile(Path("a.ini"), "[S]\nk=value\n");
  WriteFile(Path("f.txt"), "f");
  const std::string ini = Path("a.ini"), file = Path("f.txt"), dir = dir_.string(),
                    tmp = Path("t.tmp"), priv = Path("private");
  const std::string fresh = Path("fresh.ini");
  long runs = 0;
  auto nothing = [] {};
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::function<bool()> call;
  } cases[] = {
      {"ProfileString",
       [&] {
         // A new stamp each run, so that the cache does not answer.
         WriteFile(fresh, "[S]\nk=value\n");
         struct timespec times[2] = {{1000000000, 0}, {1000000000, ++runs}};
         ::utimensat(AT_FDCWD, fresh.c_str(), times, 0);
       },
       [&] {
         char buf[32];
         plat::ProfileString("S", "k", "d", buf, sizeof buf, fresh.c_str());
         return std::strcmp(buf, "value") == 0;
       }},
      {"ProfileInt", nothing, [&] { return plat::ProfileInt("S", "missing", 3, ini.c_str()) == 3; }},
      {"PathIdentity", nothing,
       [&] {
         plat::FileId id;
         return plat::PathIdentity(file.c_str(), &id);
       }},
      {"FreeSpace", nothing,
       [&] {
         uint64_t bytes;
         return plat::FreeSpace(file.c_str(), &bytes);
       }},
      {"OpenFolder", nothing,
       [&] {
         plat::FolderHandle h = plat::OpenFolder(dir.c_str());
         plat::CloseFolder(h);
         return h != plat::kInvalidFolder;
       }},
      {"ListFolder", nothing,
       [&] {
         uint32_t count = 0;
         plat::FolderListing l = plat::ListFolder(dir.c_str(), nullptr, &count);
         plat::ListedEntry e;
         const bool ok = l && count > 0 && plat::ListedEntryAt(l, 0, &e);
         plat::EndListing(l);
         return ok;
       }},
      {"RegisterTemporary", nothing,
       [&] {
         int slot = plat::RegisterTemporary(tmp.c_str());
         plat::UnregisterTemporary(slot);
         return slot >= 0;
       }},
      {"CreatePrivateFolder", [&] { plat::RemoveFolder(priv.c_str()); },
       [&] { return plat::CreatePrivateFolder(priv.c_str()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_GT(EveryAllocationFails(c.prepare, c.call), 0);
  }
}

}  // namespace
