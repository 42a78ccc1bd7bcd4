// Loads one shared object in a fresh process; prints why when it cannot.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    std::puts(dlerror());
    return 1;
  }
  dlclose(h);
  return 0;
}
