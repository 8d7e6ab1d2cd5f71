# The Debian package "vintrel", made by CPack from what `cmake --install` installs: the three
# programs, the desktop entry, the icon, the manual pages, the bash completion, and the
# service's systemd unit and nginx example. scripts/package
# builds it from a release build. Dependencies come from dpkg-shlibdeps (package dpkg-dev),
# which reads the programs' shared libraries, so they match the machine that builds it.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vintrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The vintrel developers")
set(VINTREL_PACKAGE_MAINTAINER "The vintrel developers <vintrel@example.invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VINTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "turn file-sharing share addresses into direct download addresses")
set(CPACK_PACKAGE_DESCRIPTION
    "vintrel turns the public share address of a file on the file-sharing service into the
direct download address of that file, talking to the service as a web browser would. It
comes as a window (vintrel), as a command line for scripts and batches
(vintrel-resolve), and as an HTTP service for download managers and scripts
(vintrel-serve).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # vintrel_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window picks a CJK font when one is installed; completion needs bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")

include(CPack)
