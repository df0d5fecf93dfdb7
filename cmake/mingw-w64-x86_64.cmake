# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the -posix
# flavour: its libstdc++ has std::thread, std::mutex and friends).
#
# VORTELAN_WIN64_PREFIX is where scripts/windows-toolchain installed SDL2,
# mpg123, libsndfile, libsoxr and Qt; it is passed on the command line or in
# the environment, and reaches try_compile projects too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VORTELAN_WIN64_PREFIX AND DEFINED ENV{VORTELAN_WIN64_PREFIX})
  set(VORTELAN_WIN64_PREFIX $ENV{VORTELAN_WIN64_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORTELAN_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${VORTELAN_WIN64_PREFIX})
# Build tools (moc, rcc, pkg-config) are the host's; what is linked comes
# from the sysroot and the prefix only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(VORTELAN_WIN64_PREFIX)
  # pkg-config must read the prefix's .pc files, not the host's.
  set(ENV{PKG_CONFIG_LIBDIR} ${VORTELAN_WIN64_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
