# Cross-build for Windows x86-64 with Debian's mingw-w64 (posix threads), the
# libraries static from the prefix that scripts/compilar_windows.sh builds
# (DAVU_PREFIXO_WINDOWS, from the cache or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_alvo x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_alvo}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_alvo}-g++-posix)
set(CMAKE_RC_COMPILER ${_alvo}-windres)

# try_compile re-reads this file in a project of its own: the prefix travels
# through the environment.
if(DAVU_PREFIXO_WINDOWS)
  set(ENV{DAVU_PREFIXO_WINDOWS} "${DAVU_PREFIXO_WINDOWS}")
else()
  set(DAVU_PREFIXO_WINDOWS "$ENV{DAVU_PREFIXO_WINDOWS}")
endif()
if(NOT DAVU_PREFIXO_WINDOWS)
  message(FATAL_ERROR "DAVU_PREFIXO_WINDOWS: the prefix of the Windows libraries (scripts/compilar_windows.sh)")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_alvo} ${DAVU_PREFIXO_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${DAVU_PREFIXO_WINDOWS}/lib/pkgconfig:${DAVU_PREFIXO_WINDOWS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every library static, so that a program needs nothing but Windows' own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(BUILD_SHARED_LIBS OFF)

# Test programs run at build time (gtest_discover_tests) and under CTest through Wine.
find_program(DAVU_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(DAVU_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DAVU_WINE})
endif()
