# Cross build for 32-bit Windows with MinGW-w64 (i686-w64-mingw32).
# The programs and DLLs carry their own C++ runtime (libgcc, libstdc++ and
# winpthread linked statically), so they run under Wine or Windows with no
# DLL beside them but our own. The tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TRALVO_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread model, so std::thread and std::mutex exist in libstdc++.
set(CMAKE_C_COMPILER ${TRALVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRALVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRALVO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRALVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of a zlib DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# -static takes the static libgcc, libstdc++ and winpthread; the system DLLs
# still come through their import libraries. A DLL never exports what it
# took from those static runtime libraries (else two modules would both
# define the unwinder's entries).
set(TRALVO_RUNTIME_LIBS libgcc.a:libgcc_eh.a:libstdc++.a:libsupc++.a:libpthread.a:libwinpthread.a:libmingwex.a:libmingw32.a:libmoldname.a)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${TRALVO_RUNTIME_LIBS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,${TRALVO_RUNTIME_LIBS}")

find_program(TRALVO_WINE NAMES wine)
if(TRALVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRALVO_WINE})
endif()
