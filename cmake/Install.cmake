# Installs Tarvik the way a desktop application is installed, and packs it as a .deb.
# After "cmake --build build":
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake      (or: cmake --build build --target package)
include(GNUInstallDirs)

# The application's ID names its desktop entry, its AppStream metainfo and its icon,
# so that software centres and docks tie the three together.
set(TARVIK_APP_ID "io.github.tarvik.tarvik")
# The day the release named by PROJECT_VERSION was made; change the two together, and
# add the release's entry to data/debian/changelog.in.
set(TARVIK_RELEASE_DATE "2026-12-18")

set(TARVIK_PACKAGE_MAINTAINER "Tarvik developers <tarvik@maintainer.invalid>" CACHE STRING
    "Maintainer field of the .deb, \"Name <address>\" (default: a placeholder)")

# Everything below belongs to one install component, so the package holds exactly these
# files even if another part of the tree grows install rules of its own.
set(TARVIK_COMPONENT tarvik)

# Debian's modes for everything installed and packed, whatever the umask of the person who
# checks out, builds, installs or packs: install() gives files 0644 and programs 0755 by
# itself, and the folders that the files go to are made first with 0755
# (cmake/InstallFolders.cmake). A folder that a new install rule needs goes in this list;
# tests/packaging/install_test.sh checks every folder's mode.
set(tarvik_user_unit_dir lib/systemd/user)
set(tarvik_install_folders ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
    ${CMAKE_INSTALL_DATADIR}/metainfo ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvik ${tarvik_user_unit_dir})
foreach(size 16 32 48 64 128 256)
  list(APPEND tarvik_install_folders ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(CODE "set(TARVIK_INSTALL_FOLDERS \"${tarvik_install_folders}\")" COMPONENT ${TARVIK_COMPONENT})
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallFolders.cmake COMPONENT ${TARVIK_COMPONENT})
include(${CMAKE_CURRENT_LIST_DIR}/InstallFetch.cmake)

install(TARGETS tarvik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TARVIK_COMPONENT})
# A stripped install (the package, or "cmake --install --strip") also drops the compilers'
# .comment notes, as Debian's own packages do; the version block is kept.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_OBJCOPY}\" STREQUAL \"\")
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvik\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT ${TARVIK_COMPONENT})

install(FILES ${PROJECT_SOURCE_DIR}/data/${TARVIK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT ${TARVIK_COMPONENT})

configure_file(${PROJECT_SOURCE_DIR}/data/${TARVIK_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/data/${TARVIK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/data/${TARVIK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT ${TARVIK_COMPONENT})

# The icon at every size a desktop or software centre asks for: 16 and 32 are the two
# images the program carries as its window icon, 48 and up are rendered from the SVG
# (res/icons/render.sh), and the SVG itself serves any other size.
# AppStream needs 64 pixels at least, or a software centre drops the application.
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/tarvik-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TARVIK_APP_ID}.png COMPONENT ${TARVIK_COMPONENT})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/tarvik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${TARVIK_APP_ID}.svg COMPONENT ${TARVIK_COMPONENT})

# The manual page, the licence as a Debian copyright file and the Debian changelog.
# Debian wants the manual page and the changelog compressed with "gzip -9n": the
# strongest compression, and no name or time stamp in the header, so that the same
# text always gives the same bytes.
find_program(TARVIK_GZIP gzip REQUIRED)
set(tarvik_doc_dir ${PROJECT_BINARY_DIR}/doc)

configure_file(${PROJECT_SOURCE_DIR}/docs/man/tarvik.1.in ${tarvik_doc_dir}/tarvik.1 @ONLY)

# A package made by the project itself is a native Debian package (its version has no
# Debian revision), and Debian names a native package's changelog "changelog.gz".
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${tarvik_doc_dir}/changelog @ONLY)

# The copyright file carries LICENSE's permission notice in the machine-readable format:
# every line indented by one space, and an empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tarvik_license)
string(FIND "${tarvik_license}" "Permission is hereby granted" tarvik_notice_start)
if(tarvik_notice_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no MIT permission notice")
endif()
string(SUBSTRING "${tarvik_license}" ${tarvik_notice_start} -1 tarvik_notice)
string(STRIP "${tarvik_notice}" tarvik_notice)
string(REPLACE "\n\n" "\n.\n" tarvik_notice "${tarvik_notice}")
string(REPLACE "\n" "\n " tarvik_notice "${tarvik_notice}")
set(TARVIK_LICENSE_TEXT " ${tarvik_notice}")
configure_file(${PROJECT_SOURCE_DIR}/data/debian/copyright.in ${tarvik_doc_dir}/copyright @ONLY)

set(tarvik_compressed_docs)
foreach(name tarvik.1 changelog)
  add_custom_command(OUTPUT ${tarvik_doc_dir}/${name}.gz
                     COMMAND ${TARVIK_GZIP} -9nkf ${tarvik_doc_dir}/${name}
                     DEPENDS ${tarvik_doc_dir}/${name}
                     COMMENT "Compressing ${name}" VERBATIM)
  list(APPEND tarvik_compressed_docs ${tarvik_doc_dir}/${name}.gz)
endforeach()
add_custom_target(tarvik_docs ALL DEPENDS ${tarvik_compressed_docs})

install(FILES ${tarvik_doc_dir}/tarvik.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TARVIK_COMPONENT})
# Debian looks for them in the folder named after the package, not after the project.
install(FILES ${tarvik_doc_dir}/copyright ${tarvik_doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvik COMPONENT ${TARVIK_COMPONENT})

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
    "written whole to its fixed place. tarvik-fetch does the same without a\n"
    "window, for scripts and the daily systemd user timer that it ships.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};${TARVIK_COMPONENT};/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVIK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps reads the libraries the program links and names the packages that
# hold them (libgtk-3-0, libx11-6, ...), with the versions it needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded at the first request, not linked, so dpkg-shlibdeps cannot see it: the
# package that installs libcurl.so.4 is named here, at the first version with every call
# and option the client uses (CURLOPT_PROTOCOLS_STR).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# GIO reads the desktop's proxy settings through the resolvers that glib-networking provides.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS glib-networking)

# A source package holds the tree as committed, not the build folders or the history.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/out/" "\\\\.swp$")

include(CPack)
