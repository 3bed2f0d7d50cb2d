# Run when installing, before any file goes in: gives every folder on the way to each of
# TARVIK_INSTALL_FOLDERS Debian's mode 0755, making the ones that are not there yet.
# Installed straight into the system, a folder that is already there keeps its mode
# (Debian's /usr/local/share is 2775, for one). Below DESTDIR every folder is the
# package's own, made by this install or by CPack for its staging tree, and gets 0755.
#
# CMake makes the folders on the way to a file with the mode that the umask leaves, and
# passes CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS and CPack's staging folders through
# the umask too: 0700 under umask 077, which would shut every other user out of the
# program and its data, and 0775 under umask 002, which lintian rejects.
set(tarvik_staged "$ENV{DESTDIR}")
string(REGEX REPLACE "/+$" "" tarvik_staged "${tarvik_staged}")
foreach(folder IN LISTS TARVIK_INSTALL_FOLDERS)
  if(IS_ABSOLUTE "${folder}")
    set(destination "${folder}")
  else()
    set(destination "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(path "${tarvik_staged}")
  string(REPLACE "/" ";" components "${destination}")
  foreach(component IN LISTS components)
    if(component STREQUAL "")
      continue()
    endif()
    string(APPEND path "/${component}")
    if(IS_DIRECTORY "${path}" AND tarvik_staged STREQUAL "")
      continue()
    endif()
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
