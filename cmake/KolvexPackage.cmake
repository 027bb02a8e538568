# cpack -G DEB (scripts/package): the installed tree under /usr as a Debian package. The
# libraries the program links are found by dpkg-shlibdeps, so the package asks for the very
# versions it was built against; the programs Kolvex starts are declared here.

set(KOLVEX_PACKAGE_MAINTAINER "Kolvex developers <kolvex@users.noreply.github.com>"
  CACHE STRING "The Debian package's Maintainer field")

# cpack (and make install) install what is built and never start a build of the whole tree
# first: scripts/package builds before it packs, and the package test packs while the rest of
# the suite runs from the same tree.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kolvex)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "writes the file list of a folder to an Excel workbook or a CSV file")
set(CPACK_PACKAGE_DESCRIPTION
  "Kolvex catalogues a folder tree: it walks a folder down to a chosen depth and lists every
file (and, by option, every folder) with its name, folder, size, last-write date and time,
the volume label and the kind of entry, then writes the list as an Excel workbook built from
a template, or as a CSV file in code page 932, and opens the result. It has a window with a
Japanese user interface and a command line (kolvex list).")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # kolvex_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOLVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KOLVEX_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens what was written; GIO (libglib2.0-0), loaded when a CSV file is first shown,
# finds the desktop's text editor for it, so no program links it and shlibdeps cannot see it.
# The window's Japanese face and Qt's own dialogs in Japanese are wanted but not needed; on a
# Wayland desktop the window runs through XWayland unless Qt's Wayland platform is there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, libglib2.0-0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
