/*
 * Gives the harnesses one scratch folder per process, made on the first Scratch() call and removed
 * at normal exit. WriteInput and FreshFolder return an empty string when it could not be made, and
 * Clean then does nothing. BytesBelow measures what an input left on disk. Broken ends the process
 * with abort, which skips the exit handler, so the folder then stays.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

void RemoveScratch() {
  std::error_code ec;
  if (!Scratch().empty()) fs::remove_all(Scratch(), ec);
}

}  // namespace

const std::string& Scratch() {
  // Never destroyed: the exit handler that removes the folder needs its name.
  static const std::string* folder = [] {
    char buf[1024];
    if (!plat::MakeTempFolder(buf, sizeof buf)) return new std::string();
    std::atexit(RemoveScratch);
    return new std::string(buf);
  }();
  return *folder;
}

std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  if (Scratch().empty()) return "";
  std::string path = Scratch() + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  f.close();
  // Tested after close(), because buffered bytes may reach the disk only there and a full disk
  // would show no sooner.
  return f ? path : "";
}

std::string FreshFolder(const char* name) {
  if (Scratch().empty()) return "";
  std::error_code ec;
  fs::path p = fs::path(Scratch()) / name;
  fs::remove_all(p, ec);
  return fs::create_directory(p, ec) ? p.string() : "";
}

void Clean() {
  if (Scratch().empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(Scratch(), ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, so an entry that cannot be removed does not end the loop.
    std::error_code ec2;
    fs::remove_all(it->path(), ec2);
  }
}

uint64_t BytesBelow(const std::string& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    // is_regular_file follows links, hence the separate is_symlink test.
    if (it->is_regular_file(ec2) && !it->is_symlink(ec2)) total += it->file_size(ec2);
  }
  return total;
}

void Broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: broken promise: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
