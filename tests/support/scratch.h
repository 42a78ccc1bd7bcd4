// A fixture that makes a fresh temporary folder for each test and removes it
// afterwards, with small helpers to write and read files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace testing_support {

// True when the tests run through an emulator (a cross build under Wine):
// host programs such as Python or Info-ZIP's tools cannot be started there,
// and each file operation costs far more than on a native host.
inline bool Emulated() {
  const char* v = std::getenv("TRALVO_EMULATED");
  return v && *v && std::string(v) != "0";
}

// The folder's name is a legal 8.3 name ("TT" and six of [A-Z0-9]), so its
// short form is itself: the 8.3 aliases of long names depend on their
// folder's other entries, and other tests make and remove folders beside it
// all the time. Empty when no fresh name could be made.
inline fs::path MakeScratchDir() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fs::path();
  std::random_device seed;
  std::mt19937 gen(seed());
  std::uniform_int_distribution<int> pick(0, 35);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "TT";
    for (int i = 0; i < 6; ++i) name += kChars[pick(gen)];
    fs::path dir = base / name;
    // create_directory is false (and ec clear) when the folder already exists.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      return dir;
    }
  }
  return fs::path();
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir();
    ASSERT_FALSE(dir_.empty());
    saved_cwd_ = fs::current_path();
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(saved_cwd_, ec);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // Absolute path of name inside the scratch folder, as a string.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path saved_cwd_;
};

}  // namespace testing_support
