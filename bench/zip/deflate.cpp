// bench_deflate: zlib against libdeflate on the pieces pack deflates: every
// file cut into 1 MiB pieces (a smaller file is one piece), each compressed
// whole at one level, on one thread. Prints one line per library:
// "name level MB/s ratio".
//
//   bench_deflate LEVEL FILE...
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_deflate LEVEL FILE...\n");
    return 2;
  }
  const int level = std::atoi(argv[1]);
  std::vector<std::string> pieces;
  size_t total = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < all.size(); at += 1 << 20) pieces.push_back(all.substr(at, 1 << 20));
    total += all.size();
  }
  std::vector<unsigned char> out((1 << 20) + (1 << 16));
  auto run = [&](const char* name, auto compress) {
    auto t0 = std::chrono::steady_clock::now();
    size_t made = 0;
    for (const std::string& p : pieces) made += compress(p);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-10s level %d  %7.1f MB/s  ratio %.4f\n", name, level,
                static_cast<double>(total) / s / 1e6,
                static_cast<double>(made) / static_cast<double>(total));
  };
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  run("zlib", [&](const std::string& p) {
    deflateReset(&zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data()));
    zs.avail_in = static_cast<uInt>(p.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    return out.size() - zs.avail_out;
  });
  deflateEnd(&zs);
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  run("libdeflate", [&](const std::string& p) {
    return libdeflate_deflate_compress(c, p.data(), p.size(), out.data(), out.size());
  });
  libdeflate_free_compressor(c);
  return 0;
}
