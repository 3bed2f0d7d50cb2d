# Installs tarvik-fetch beside tarvik: the program, its manual page and the systemd user
# units of its daily timer and of its watch for the handheld (installed, not enabled). Included from cmake/Install.cmake once
# TARVIK_COMPONENT and the folders are set, so the .deb takes these files too.

install(TARGETS tarvik-fetch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TARVIK_COMPONENT})

# Manual pages are installed compressed, as Debian's policy asks; -n keeps the date and
# name out of the archive, so the same page always packs to the same bytes.
find_program(TARVIK_GZIP gzip REQUIRED)
set(tarvik_fetch_man ${PROJECT_BINARY_DIR}/docs/man/tarvik-fetch.1.gz)
add_custom_command(OUTPUT ${tarvik_fetch_man}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs/man
                   COMMAND ${TARVIK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/docs/man/tarvik-fetch.1 > ${tarvik_fetch_man}
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/tarvik-fetch.1
                   COMMENT "Compressing the manual page tarvik-fetch(1)" VERBATIM)
add_custom_target(tarvik_fetch_man ALL DEPENDS ${tarvik_fetch_man})
install(FILES ${tarvik_fetch_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${TARVIK_COMPONENT})

# The service names the program by its full installed path. That path is known only when
# installing: "cmake --install --prefix" and cpack (which installs under /usr) choose it
# then. So the unit is written at install time for the prefix of that install, in a folder
# of the build tree of its own for each destination (installs to different places may run
# at once), and installed from there like any data file: configure_file would give it the
# mode of the template in the source tree, 0664 in a tree checked out under umask 002.
install(CODE "
  string(SHA1 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(stage \"${PROJECT_BINARY_DIR}/systemd-unit-\${destination}\")
  set(TARVIK_FETCH_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tarvik-fetch\")
  foreach(unit tarvik-fetch.service tarvik-watch.service)
    configure_file(\"${PROJECT_SOURCE_DIR}/data/systemd/\${unit}.in\" \"\${stage}/\${unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${tarvik_user_unit_dir}\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${stage}/\${unit}\")
  endforeach()
  file(REMOVE_RECURSE \"\${stage}\")
" COMPONENT ${TARVIK_COMPONENT})
install(FILES ${PROJECT_SOURCE_DIR}/data/systemd/tarvik-fetch.timer
        DESTINATION ${tarvik_user_unit_dir} COMPONENT ${TARVIK_COMPONENT})
