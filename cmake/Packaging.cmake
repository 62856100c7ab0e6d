# The Debian package: `cpack -G DEB` in the build folder.

set(KESTROVA_PACKAGE_MAINTAINER "Kestrova Listing developers <developers@kestrova.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova-listing)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list every file below a folder with its dates")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Kestrova Listing lists every file below a folder, on a local disk or a\n"
  "network share, with the date each was created, last modified and last\n"
  "accessed, the most recently changed first. A click on a heading sorts by\n"
  "that column; a double-click opens a file with its usual application.")
set(CPACK_PACKAGE_CONTACT "${KESTROVA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps; the rest it uses
# at run time: the icon themes and the type database for the list's icons,
# the opener, the window's font, and Qt's SVG plugins for scalable icons.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "adwaita-icon-theme, hicolor-icon-theme, shared-mime-info, xdg-utils, fonts-liberation2, libqt6svg6")
# Not needed to run, but to run well: the window native on Wayland (without,
# it shows through XWayland), the accessibility bus, themed cursors (Qt loads
# libXcursor when it is there).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, at-spi2-core, libxcursor1")

include(CPack)
