# Finding what the build needs. Every failure names the Debian package that provides the
# missing piece, so a fresh machine's first build says what to install (scripts/setup installs
# all of them at once).

set(VINTREL_SETUP_HINT "or run scripts/setup, which installs everything the build needs")

# vintrel_require_package(NAME DEBIAN_PACKAGE [find_package arguments ...])
macro(vintrel_require_package name debian_package)
    find_package(${name} QUIET ${ARGN})
    if(NOT ${name}_FOUND)
        message(FATAL_ERROR
            "${name} not found: install the Debian package ${debian_package} "
            "(apt-get install ${debian_package}), ${VINTREL_SETUP_HINT}.")
    endif()
endmacro()

# vintrel_require_pkg_config(PREFIX MODULE DEBIAN_PACKAGE): an imported target PkgConfig::PREFIX.
macro(vintrel_require_pkg_config prefix module debian_package)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
    if(NOT ${prefix}_FOUND)
        message(FATAL_ERROR
            "${module} not found by pkg-config: install the Debian package ${debian_package} "
            "(apt-get install ${debian_package}), ${VINTREL_SETUP_HINT}.")
    endif()
endmacro()

# A Windows build links every library statically, so it imports Windows' own DLLs only: no
# import library (.dll.a) is ever taken, not even for a library that pkg-config names.
if(WIN32)
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    set(CMAKE_FIND_LIBRARY_PREFIXES lib)
endif()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR
        "pkg-config not found: install the Debian package pkg-config "
        "(apt-get install pkg-config), ${VINTREL_SETUP_HINT}.")
endif()
