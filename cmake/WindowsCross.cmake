# Cross-building the Windows programs on Debian with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix: GCC with the posix thread model, so std::thread and std::mutex
# work), linked statically so that the programs import Windows system DLLs only.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsCross.cmake -DVINTREL_WINDOWS_DEPS=<prefix> ...
#
# VINTREL_WINDOWS_DEPS is the folder that scripts/package-windows installs the cross-built
# libcurl and PCRE2 into; zlib comes from Debian's libz-mingw-w64-dev.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VINTREL_MINGW x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${VINTREL_MINGW}-gcc-posix)
find_program(CMAKE_CXX_COMPILER ${VINTREL_MINGW}-g++-posix)
find_program(CMAKE_RC_COMPILER ${VINTREL_MINGW}-windres)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "${VINTREL_MINGW}-g++-posix not found: install the Debian package "
        "g++-mingw-w64-x86-64-posix (apt-get install g++-mingw-w64-x86-64-posix)")
endif()

# Passed on to the compiler checks, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VINTREL_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VINTREL_MINGW})
if(VINTREL_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VINTREL_WINDOWS_DEPS})
    set(ENV{PKG_CONFIG_LIBDIR} ${VINTREL_WINDOWS_DEPS}/lib/pkgconfig)
else()
    set(ENV{PKG_CONFIG_LIBDIR} "")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static libraries only (VintrelDependencies.cmake): no zlib, libstdc++ or winpthread DLL
# beside the programs.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
