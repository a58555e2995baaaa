# SPDX-License-Identifier: GPL-3.0-or-later
# Desktop install and the Debian package.
#
# `cmake --install` puts the three programs in bin/ and, on desktops that
# follow the freedesktop rules, the menu entry and the icon in share/. The
# entry and the icon are named after the id Qt gives the window on Wayland
# (the organisation's reversed domain and the executable's name), so the
# desktop matches the running window to its entry; on X11 the window class
# "Voltrace" does the same.
#
# `cpack -G DEB` in the build folder turns the same install into a Debian
# package. What a distribution asks of a package besides the programs (the
# copyright file, the changelog, the manual pages and the AppStream listing)
# comes from Documents.cmake.

include(GNUInstallDirs)

set(VOLTRACE_DESKTOP_ID com.corvane.voltrace)

if(UNIX AND NOT APPLE)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${VOLTRACE_DESKTOP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/icons/${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VOLTRACE_DESKTOP_ID}.png)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/resources/artwork/corvane-icon.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME ${VOLTRACE_DESKTOP_ID}.svg)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/${VOLTRACE_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  include(${CMAKE_CURRENT_LIST_DIR}/Documents.cmake)
endif()

set(VOLTRACE_PACKAGE_MAINTAINER "Corvane <voltrace@corvane.com>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME voltrace)
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "I-V curve measurements with a Quellin source-measure unit")
set(CPACK_PACKAGE_DESCRIPTION
    "Voltrace measures current-voltage curves of small devices (diodes, LEDs,
solar cells) with a two-channel Quellin source-measure unit from Corvane, over
the instrument's USB serial port or TCP. It finds instruments, sweeps each
pixel of a substrate (switched by the pixel switching board or by hand),
draws the curves live and writes CSV data and INI settings profiles.
.
The package holds the windowed program voltrace, the headless runner
voltrace-cli and the simulated instrument quellin-sim.")
set(CPACK_PACKAGE_CONTACT ${VOLTRACE_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VOLTRACE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.corvane.com/software/voltrace")
# What the three programs link, by their Debian 12 package names; the tests
# check this list against the libraries the packaged programs need.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt5core5a (>= 5.15), libqt5gui5 (>= 5.15), libqt5widgets5 (>= 5.15), \
libqt5network5 (>= 5.15), libqt5serialport5 (>= 5.15), libqt5printsupport5 (>= 5.15), \
libqcustomplot2.1 (>= 2.1), libstdc++6, libgcc-s1, libc6")

include(CPack)
