# Cross-build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# The posix-threads flavour of the compiler is used because it has
# std::thread and std::mutex; the whole runtime (libgcc, libstdc++,
# winpthread) is linked in statically, so an .exe needs no DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZENDRAL_MINGW_PREFIX i686-w64-mingw32)
find_program(ZENDRAL_MINGW_CC NAMES ${ZENDRAL_MINGW_PREFIX}-gcc-posix ${ZENDRAL_MINGW_PREFIX}-gcc REQUIRED)
find_program(ZENDRAL_MINGW_CXX NAMES ${ZENDRAL_MINGW_PREFIX}-g++-posix ${ZENDRAL_MINGW_PREFIX}-g++ REQUIRED)
find_program(ZENDRAL_MINGW_RC NAMES ${ZENDRAL_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER ${ZENDRAL_MINGW_CC})
set(CMAKE_CXX_COMPILER ${ZENDRAL_MINGW_CXX})
set(CMAKE_RC_COMPILER ${ZENDRAL_MINGW_RC})

# Libraries and headers come from the mingw sysroot (and from prefixes the
# caller adds, such as a cross-built GoogleTest); programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZENDRAL_MINGW_PREFIX} ${ZENDRAL_MINGW_EXTRA_ROOTS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The baseline is a processor with SSE2 (every one that runs a supported
# Windows). Win32 gives threads a stack aligned to 4 bytes only, so functions
# that keep SSE values on the stack realign it themselves. printf and friends
# come from mingw's C99 implementation (%zu, %lld), not the system's.
set(CMAKE_C_FLAGS_INIT "-msse2 -mstackrealign -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mstackrealign -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows has no GTK and Debian ships no mingw libavcodec.
set(ZENDRAL_WITH_GTK OFF CACHE BOOL "" FORCE)
set(ZENDRAL_WITH_AV OFF CACHE BOOL "" FORCE)

# Test programs are run under Wine when ctest runs them.
find_program(ZENDRAL_WINE NAMES wine)
if(ZENDRAL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZENDRAL_WINE})
endif()
