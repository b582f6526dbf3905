# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain.
# The posix thread model is required: the win32 one has no std::thread or std::shared_mutex.
# Libraries are searched only in the MinGW sysroot and in VANTREL_WINDOWS_PREFIX (the static
# libraries that scripts/windows/build-deps.sh cross-builds), never on the Linux host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT VANTREL_WINDOWS_PREFIX AND DEFINED ENV{VANTREL_WINDOWS_PREFIX})
  set(VANTREL_WINDOWS_PREFIX "$ENV{VANTREL_WINDOWS_PREFIX}")
endif()
# try_compile projects re-read this file; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VANTREL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: the programs must run on a bare Windows with nothing but system DLLs.
# (MinGW's zlib package also has an import library, which FindZLIB would otherwise prefer.)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# pkg-config must describe the cross-built libraries, not the host's.
if(VANTREL_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VANTREL_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
