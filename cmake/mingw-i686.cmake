# The Windows build: 32-bit programs for i686-w64-mingw32 with the posix thread variant of
# mingw-w64 (std::thread and std::mutex), linked statically. Used as CMAKE_TOOLCHAIN_FILE by
# build-win/ and by scripts/win-deps for the libraries it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KX_MINGW_HOST i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KX_MINGW_HOST}-windres)
set(CMAKE_AR ${KX_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KX_MINGW_HOST}-ranlib CACHE FILEPATH "")

# The libraries scripts/win-deps built, found through the cache's prefixes.cmake.
if(DEFINED ENV{KX_WIN_DEPS})
  set(KX_WIN_DEPS_CACHE $ENV{KX_WIN_DEPS})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(KX_WIN_DEPS_CACHE $ENV{XDG_CACHE_HOME}/kxuninstall/win-deps)
else()
  set(KX_WIN_DEPS_CACHE $ENV{HOME}/.cache/kxuninstall/win-deps)
endif()
set(KX_WIN_DEPS_PREFIXES "")
if(EXISTS ${KX_WIN_DEPS_CACHE}/prefixes.cmake)
  include(${KX_WIN_DEPS_CACHE}/prefixes.cmake)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${KX_MINGW_HOST} ${KX_WIN_DEPS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries before import libraries (zlib ships both).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
