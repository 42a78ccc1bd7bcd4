// The DLLs' faces, read from their export and import tables: Tralvo32.dll
// has exactly the two entry points under their decorated names and
// ordinals, pack.dll its two plain entries and the share of its platform
// body; neither needs a DLL of ours but pack.dll. The reader is our own and
// portable, so it checks the files as a host's loader would see them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using namespace testing_support;

// The loader finds a name by binary search: the table must be in byte order.
bool Ascending(const std::vector<std::string>& names) {
  for (size_t i = 1; i < names.size(); ++i)
    if (!(names[i - 1] < names[i])) return false;
  return true;
}

// The named exports of a PE image, name -> ordinal; error says why not.
struct PeExports {
  bool ok = false;
  std::string error;
  uint32_t functions = 0;  // entries in the export address table
  std::map<std::string, uint32_t> names;
  std::vector<std::string> order;  // as the name table lists them
};

class PeImage {
 public:
  explicit PeImage(const std::string& bytes) : b_(bytes) {}

  bool U16(uint64_t at, uint32_t* v) const {
    if (at + 2 > b_.size()) return false;
    *v = Byte(at) | Byte(at + 1) << 8;
    return true;
  }
  bool U32(uint64_t at, uint32_t* v) const {
    if (at + 4 > b_.size()) return false;
    *v = Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 | static_cast<uint32_t>(Byte(at + 3)) << 24;
    return true;
  }
  // The NUL-terminated string at file offset at; false when it runs off the end.
  bool String(uint64_t at, std::string* s) const {
    if (at >= b_.size()) return false;
    size_t end = b_.find('\0', static_cast<size_t>(at));
    if (end == std::string::npos) return false;
    *s = b_.substr(static_cast<size_t>(at), end - static_cast<size_t>(at));
    return true;
  }
  // Reads the headers and the section table.
  bool Headers(std::string* error) {
    uint32_t magic = 0, peAt = 0, signature = 0, count = 0, optSize = 0, optMagic = 0;
    if (!U16(0, &magic) || magic != 0x5A4D) return Fail(error, "no MZ header");
    if (!U32(0x3C, &peAt) || !U32(peAt, &signature) || signature != 0x4550)
      return Fail(error, "no PE signature");
    const uint64_t coff = uint64_t(peAt) + 4;
    if (!U16(coff + 2, &count) || !U16(coff + 16, &optSize)) return Fail(error, "short COFF header");
    const uint64_t opt = coff + 20;
    if (!U16(opt, &optMagic)) return Fail(error, "no optional header");
    // PE32 and PE32+ differ in where the data directories begin.
    uint64_t dirCountAt = optMagic == 0x10B ? 92 : optMagic == 0x20B ? 108 : 0;
    if (dirCountAt == 0) return Fail(error, "unknown optional header");
    uint32_t dirCount = 0;
    if (dirCountAt + 12 > optSize || !U32(opt + dirCountAt, &dirCount) || dirCount < 1)
      return Fail(error, "no data directories");
    if (!U32(opt + dirCountAt + 4, &exportRva_) || !U32(opt + dirCountAt + 8, &exportSize_))
      return Fail(error, "short data directory");
    if (dirCount >= 2 && dirCountAt + 20 <= optSize &&
        (!U32(opt + dirCountAt + 12, &importRva_) || !U32(opt + dirCountAt + 16, &importSize_)))
      return Fail(error, "short data directory");
    sections_ = opt + optSize;
    sectionCount_ = count;
    if (sections_ + 40ull * count > b_.size()) return Fail(error, "section table past the end");
    return true;
  }
  // File offset of rva through the section table, with room for size bytes.
  bool Offset(uint32_t rva, uint32_t size, uint64_t* at) const {
    for (uint32_t i = 0; i < sectionCount_; ++i) {
      uint32_t vsize = 0, va = 0, rawSize = 0, raw = 0;
      uint64_t s = sections_ + 40ull * i;
      if (!U32(s + 8, &vsize) || !U32(s + 12, &va) || !U32(s + 16, &rawSize) || !U32(s + 20, &raw))
        return false;
      if (rva < va || uint64_t(rva) - va >= rawSize) continue;
      if (uint64_t(rva) - va + size > rawSize || uint64_t(raw) + rawSize > b_.size()) return false;
      *at = uint64_t(raw) + (rva - va);
      return true;
    }
    return false;
  }
  uint32_t exportRva() const { return exportRva_; }
  uint32_t exportSize() const { return exportSize_; }
  uint32_t importRva() const { return importRva_; }

 private:
  uint32_t Byte(uint64_t at) const { return static_cast<uint8_t>(b_[static_cast<size_t>(at)]); }
  static bool Fail(std::string* error, const char* why) {
    *error = why;
    return false;
  }

  const std::string& b_;
  uint64_t sections_ = 0;
  uint32_t sectionCount_ = 0;
  uint32_t exportRva_ = 0;
  uint32_t exportSize_ = 0;
  uint32_t importRva_ = 0;
  uint32_t importSize_ = 0;
};

// The names of the DLLs a PE image imports, as written; error says why not.
std::vector<std::string> ReadImports(const std::string& bytes, std::string* error) {
  std::vector<std::string> out;
  PeImage pe(bytes);
  if (!pe.Headers(error)) return out;
  if (pe.importRva() == 0) return out;
  // Descriptors of 20 bytes, up to one of zeros; the name's RVA at 12.
  for (uint32_t i = 0; i < 4096; ++i) {
    uint64_t at = 0;
    uint32_t nameRva = 0, first = 0;
    if (!pe.Offset(pe.importRva() + 20 * i, 20, &at) || !pe.U32(at, &first) ||
        !pe.U32(at + 12, &nameRva)) {
      *error = "import directory outside the sections";
      return out;
    }
    if (nameRva == 0 && first == 0) return out;
    uint64_t nameAt = 0;
    std::string name;
    if (!pe.Offset(nameRva, 1, &nameAt) || !pe.String(nameAt, &name)) {
      *error = "bad import name " + std::to_string(i);
      return out;
    }
    out.push_back(name);
  }
  *error = "no end to the import directory";
  return out;
}

PeExports ReadExports(const std::string& bytes) {
  PeExports out;
  PeImage pe(bytes);
  if (!pe.Headers(&out.error)) return out;
  if (pe.exportRva() == 0 || pe.exportSize() < 40) {
    out.error = "no export directory";
    return out;
  }
  uint64_t dir = 0;
  uint32_t base = 0, functions = 0, names = 0, namesRva = 0, ordinalsRva = 0;
  if (!pe.Offset(pe.exportRva(), 40, &dir) || !pe.U32(dir + 16, &base) ||
      !pe.U32(dir + 20, &functions) || !pe.U32(dir + 24, &names) || !pe.U32(dir + 32, &namesRva) ||
      !pe.U32(dir + 36, &ordinalsRva)) {
    out.error = "export directory outside the sections";
    return out;
  }
  uint64_t nameTable = 0, ordinalTable = 0;
  if (names > 0 && (names > 0xFFFF || !pe.Offset(namesRva, 4 * names, &nameTable) ||
                    !pe.Offset(ordinalsRva, 2 * names, &ordinalTable))) {
    out.error = "name tables outside the sections";
    return out;
  }
  for (uint32_t i = 0; i < names; ++i) {
    uint32_t nameRva = 0, index = 0;
    uint64_t nameAt = 0;
    std::string name;
    if (!pe.U32(nameTable + 4ull * i, &nameRva) || !pe.U16(ordinalTable + 2ull * i, &index) ||
        index >= functions || !pe.Offset(nameRva, 1, &nameAt) || !pe.String(nameAt, &name)) {
      out.error = "bad name entry " + std::to_string(i);
      return out;
    }
    out.names[name] = base + index;
    out.order.push_back(name);
  }
  out.functions = functions;
  out.ok = true;
  return out;
}

std::string OutFile(const char* name) {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? std::string(d) + "/" + name : std::string();
}

TEST(PeExports, LibraryHasExactlyTheTwoDecoratedEntriesByOrdinal) {
  std::string bytes = ReadFile(OutFile("Tralvo32.dll"));
  ASSERT_FALSE(bytes.empty()) << OutFile("Tralvo32.dll");
  PeExports e = ReadExports(bytes);
  ASSERT_TRUE(e.ok) << e.error;
  const std::map<std::string, uint32_t> want = {{"?MakeEXE32@@YGHPADHH@Z", 1},
                                                {"?MakeEXE@@YGHPAD@Z", 2}};
  EXPECT_EQ(e.names, want);
  EXPECT_EQ(e.functions, 2u);  // nothing exported by ordinal alone
  EXPECT_TRUE(Ascending(e.order));
}

TEST(PeExports, ArchiveLibraryHasItsTwoPlainEntriesAndItsPlatformShare) {
  std::string bytes = ReadFile(OutFile("pack.dll"));
  ASSERT_FALSE(bytes.empty()) << OutFile("pack.dll");
  PeExports e = ReadExports(bytes);
  ASSERT_TRUE(e.ok) << e.error;
  ASSERT_EQ(e.names.size(), 3u);
  EXPECT_EQ(e.names.count("GetZipDllVersion"), 1u);
  EXPECT_EQ(e.names.count("ZipDllExec"), 1u);
  EXPECT_EQ(e.names.count("TralvoPlatformShare"), 1u);
  EXPECT_EQ(e.functions, 3u);
  EXPECT_TRUE(Ascending(e.order));
}

// A host ships Tralvo32.dll, pack.dll and the companions, nothing else of
// ours: of the DLLs the output folder holds, the library imports pack.dll
// alone, and pack.dll none (the system's DLLs are not in that folder).
TEST(PeExports, NeitherLibraryNeedsADllOfOursButPack) {
  const char* out = std::getenv("TRALVO_OUT_DIR");
  ASSERT_NE(out, nullptr);
  auto ours = [&](const char* dll) {
    std::string error;
    std::vector<std::string> found, imports = ReadImports(ReadFile(OutFile(dll)), &error);
    EXPECT_TRUE(error.empty()) << dll << ": " << error;
    EXPECT_FALSE(imports.empty()) << dll;
    for (std::string name : imports) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& e : fs::directory_iterator(out)) {
        std::string file = e.path().filename().string();
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (file == name) found.push_back(name);
      }
    }
    return found;
  };
  EXPECT_EQ(ours("Tralvo32.dll"), std::vector<std::string>{"pack.dll"});
  EXPECT_EQ(ours("pack.dll"), std::vector<std::string>{});
}

// A damaged image is refused, never read past its end.
TEST(PeExports, DamagedImagesAreRefused) {
  std::string good = ReadFile(OutFile("pack.dll"));
  ASSERT_GT(good.size(), 4096u);
  uint32_t peAt = 0;
  ASSERT_TRUE(PeImage(good).U32(0x3C, &peAt));
  std::string farPe = good;
  farPe[0x3C] = farPe[0x3D] = farPe[0x3E] = '\xFF';
  std::string manySections = good.substr(0, 65536);
  manySections[peAt + 6] = manySections[peAt + 7] = '\xFF';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"DOS header only", good.substr(0, 64)},
      {"headers only", good.substr(0, 1024)},
      {"PE header past the end", farPe},
      {"section count past the end", manySections},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeExports e = ReadExports(c.bytes);
    EXPECT_FALSE(e.ok);
    EXPECT_FALSE(e.error.empty());
  }
}

}  // namespace
