# Installs Tarvik the way a desktop application is installed, and packs it as a .deb.
# After "cmake --build build":
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake      (or: cmake --build build --target package)
include(GNUInstallDirs)

# The application's ID names its desktop entry, its AppStream metainfo and its icon,
# so that software centres and docks tie the three together.
set(TARVIK_APP_ID "io.github.tarvik.tarvik")
# The day the release named by PROJECT_VERSION was made; change the two together.
set(TARVIK_RELEASE_DATE "2026-12-18")

set(TARVIK_PACKAGE_MAINTAINER "Tarvik developers <tarvik@maintainer.invalid>" CACHE STRING
    "Maintainer field of the .deb, \"Name <address>\" (default: a placeholder)")

# Everything below belongs to one install component, so the package holds exactly these
# files even if another part of the tree grows install rules of its own.
set(TARVIK_COMPONENT tarvik)
include(${CMAKE_CURRENT_LIST_DIR}/InstallFetch.cmake)

install(TARGETS tarvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TARVIK_COMPONENT})

install(FILES ${PROJECT_SOURCE_DIR}/data/${TARVIK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${TARVIK_COMPONENT})

configure_file(${PROJECT_SOURCE_DIR}/data/${TARVIK_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/data/${TARVIK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${TARVIK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${TARVIK_COMPONENT})

# The same two images that the program carries as its window icon.
foreach(size 16 32)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/tarvik-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TARVIK_APP_ID}.png COMPONENT ${TARVIK_COMPONENT})
endforeach()

# The Debian package.
#
# Installing (and so packing) takes the program as it has been built and does not
# first build every target: cpack would otherwise rebuild the whole tree, test
# programs and all, and could not pack while an unrelated target fails to build.
# Build first, then install or pack, as "cmake --install" expects anyway.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tarvik developers")
set(CPACK_PACKAGE_CONTACT "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "refreshes a GPS receiver's assistance-data files")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tarvik fetches a GPS receiver's assistance data over HTTP in one press\n"
    "of its Connect button: the long-term orbit data, the satellite status\n"
    "list, a list of network time servers and the server time. Each file is\n"
    "written whole to its fixed place.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${TARVIK_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the program links and names the packages that
# hold them (libgtk-3-0, libcurl4, libx11-6, ...), with the versions it needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package holds the tree as committed, not the build folders or the history.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "\\\\.swp$")

include(CPack)
