# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex exist), the C and C++ runtimes linked statically so
# the programs need no DLL beside them, and Wine running what the build made.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

# The libraries built for Windows live in their own prefix (scripts/build-windows-deps);
# the Linux ones under /usr must never be picked up.
if(DEFINED ENV{OMBREL_WIN_DEPS} AND NOT OMBREL_WIN_DEPS)
  set(OMBREL_WIN_DEPS "$ENV{OMBREL_WIN_DEPS}" CACHE PATH "Prefix of the libraries built for Windows")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${OMBREL_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

find_program(_wine NAMES wine wine64)
if(_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_wine}")
endif()
