# Cross build for Windows x64 with Debian's MinGW-w64, posix thread model (so
# std::thread and std::mutex work). The static dependencies live in one prefix
# (scripts/win-deps), given as PELORA_WIN_DEPS in the cache or the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELORA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PELORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PELORA_MINGW_TRIPLE}-windres)

if(NOT PELORA_WIN_DEPS AND DEFINED ENV{PELORA_WIN_DEPS})
  set(PELORA_WIN_DEPS "$ENV{PELORA_WIN_DEPS}")
endif()
set(PELORA_WIN_DEPS "${PELORA_WIN_DEPS}" CACHE PATH "Prefix of the static Windows libraries")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELORA_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${PELORA_MINGW_TRIPLE} ${PELORA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix, never the host's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${PELORA_WIN_DEPS}/lib/pkgconfig:${PELORA_WIN_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Everything static: the programs import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(OPENSSL_USE_STATIC_LIBS ON)
