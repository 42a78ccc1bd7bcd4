// Build tool: trim_elf FILE. Cuts a stripped companion after the last byte
// that a program header maps or names, which drops the section table and the
// section names: the loader reads only program headers, and the companions
// travel inside every package. The file is rewritten through a temporary
// beside it and renamed over, so a failed run leaves it as it was.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t Read(const std::vector<unsigned char>& d, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | d[at + i];
  return v;
}

void Clear(std::vector<unsigned char>* d, size_t at, size_t width) {
  std::memset(d->data() + at, 0, width);
}

int Fail(const char* path, const char* why) {
  std::fprintf(stderr, "trim_elf: %s: %s\n", path, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trim_elf FILE\n");
    return 2;
  }
  const char* path = argv[1];
  std::vector<unsigned char> d;
  {
    FILE* f = std::fopen(path, "rb");
    if (!f) return Fail(path, std::strerror(errno));
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + n);
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) return Fail(path, "read failed");
  }
  // Little-endian ELF of either class; anything else is refused untouched.
  if (d.size() < 52 || std::memcmp(d.data(), "\x7f" "ELF", 4) != 0 || d[5] != 1)
    return Fail(path, "not a little-endian ELF file");
  const bool wide = d[4] == 2;
  if (!wide && d[4] != 1) return Fail(path, "unknown ELF class");
  const size_t ehsize = wide ? 64 : 52;
  if (d.size() < ehsize) return Fail(path, "ELF header cut short");
  const uint64_t phoff = Read(d, wide ? 32 : 28, wide ? 8 : 4);
  const uint64_t phentsize = Read(d, wide ? 54 : 42, 2);
  const uint64_t phnum = Read(d, wide ? 56 : 44, 2);
  const size_t phmin = wide ? 56 : 32;
  if (phnum == 0 || phentsize < phmin || phoff > d.size() || phnum * phentsize > d.size() - phoff)
    return Fail(path, "program headers outside the file");
  uint64_t end = phoff + phnum * phentsize;
  if (end < ehsize) end = ehsize;
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t ph = static_cast<size_t>(phoff + i * phentsize);
    const uint64_t offset = Read(d, ph + (wide ? 8 : 4), wide ? 8 : 4);
    const uint64_t filesz = Read(d, ph + (wide ? 32 : 16), wide ? 8 : 4);
    if (offset > d.size() || filesz > d.size() - offset) return Fail(path, "a segment lies outside the file");
    if (offset + filesz > end) end = offset + filesz;
  }
  if (end == d.size()) return 0;
  // Section table offset, count and name index: none is left.
  Clear(&d, wide ? 40 : 32, wide ? 8 : 4);
  Clear(&d, wide ? 60 : 48, 2);
  Clear(&d, wide ? 62 : 50, 2);
  d.resize(static_cast<size_t>(end));

  const std::string temp = std::string(path) + ".trim";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return Fail(temp.c_str(), std::strerror(errno));
  const bool written = std::fwrite(d.data(), 1, d.size(), f) == d.size();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temp.c_str());
    return Fail(temp.c_str(), "write failed");
  }
  struct stat st;
  if (stat(path, &st) != 0 || chmod(temp.c_str(), st.st_mode & 07777) != 0 ||
      std::rename(temp.c_str(), path) != 0) {
    const int err = errno;
    std::remove(temp.c_str());
    return Fail(path, std::strerror(err));
  }
  return 0;
}
