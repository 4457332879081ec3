# Run by cpack for the portable archive only, once the tree is in its staging directory: puts
# install-desktop-entry at its top, the copyright of what it carries in its copyright file, and
# copies in the libraries that the archive carries beside SDL3, each under its soname, stripped, and
# gives each of them and SDL3 the run path $ORIGIN. SDL3 opens most of them with dlopen, and
# they need one another (libXcursor needs libXrender): their own folder must come first, before
# the system's, which may lack them.
if(NOT CPACK_LAUNCHER_PATCHELF)
  message(FATAL_ERROR "patchelf is needed to make the portable archive (Debian: patchelf)")
endif()
file(GLOB_RECURSE sdl "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/libSDL3.so.0")
list(LENGTH sdl found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "no single libSDL3.so.0 in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${sdl}")
endif()
get_filename_component(libdir "${sdl}" DIRECTORY)
include(${CMAKE_CURRENT_LIST_DIR}/package-step.cmake)
foreach(file IN LISTS CPACK_LAUNCHER_PORTABLE_LIBRARIES)
  get_filename_component(soname "${file}" NAME)
  # The file itself, not the link that its soname is on the system.
  get_filename_component(real "${file}" REALPATH)
  file(COPY_FILE "${real}" "${libdir}/${soname}")
  file(CHMOD "${libdir}/${soname}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  run("${CPACK_LAUNCHER_STRIP}" --strip-unneeded "${libdir}/${soname}")
  run("${CPACK_LAUNCHER_PATCHELF}" --set-rpath "$ORIGIN" "${libdir}/${soname}")
endforeach()
run("${CPACK_LAUNCHER_PATCHELF}" --set-rpath "$ORIGIN" "${sdl}")

# Their licences, after the launcher's and SDL's.
file(GLOB_RECURSE copyright "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/doc/torvane-launcher/copyright")
file(READ "${CPACK_LAUNCHER_PORTABLE_COPYRIGHT}" more)
file(APPEND "${copyright}" "${more}")

# The archive's way into the desktop's menu, beside bin/.
get_filename_component(top "${libdir}/../../.." ABSOLUTE)
if(NOT EXISTS "${top}/bin/torvane-launcher")
  message(FATAL_ERROR "no bin/torvane-launcher in ${top}")
endif()
file(COPY "${CPACK_LAUNCHER_DESKTOP_ENTRY_SCRIPT}" DESTINATION "${top}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                      WORLD_EXECUTE)
