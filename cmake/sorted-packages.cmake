# Run by cpack after it has made each package: packs it again with its members in the order of
# their names. cpack adds them in the order that the file system lists its staging folder,
# which differs from one build folder to the next, and so would the packages' bytes. The
# members' times are SOURCE_DATE_EPOCH's (package-per-generator.cmake sets it), and their modes
# are made the same whatever the builder's umask: cpack makes its folders through it, which
# under umask 0002 gave 0775 folders (and lintian's non-standard-dir-perm for each).
include(${CMAKE_CURRENT_LIST_DIR}/package-step.cmake)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  set(work "${package}.sorting")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  if(name MATCHES "\\.deb$")
    # dpkg-deb lists a tree's members by name and clamps their times to SOURCE_DATE_EPOCH.
    run(dpkg-deb --raw-extract "${package}" "${work}/tree")
    run(chmod -R u+rwX,go=rX "${work}/tree")
    # Installed-Size as dpkg-gencontrol counts it: each file's size in KiB rounded up, and 1
    # for anything else. cpack adds the folders' own sizes, which depend on the file system.
    execute_process(
      COMMAND sh -c "find . -path ./DEBIAN -prune -o ! -path . -printf '%y %s\\n' |
                     awk '$1 == \"f\" { k += int(($2 + 1023) / 1024); next } { k += 1 } END { print k }'"
      WORKING_DIRECTORY "${work}/tree" OUTPUT_VARIABLE kib OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT kib MATCHES "^[0-9]+$")
      message(FATAL_ERROR "could not count the package's size: ${kib}")
    endif()
    file(READ "${work}/tree/DEBIAN/control" control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control
                         "${control}")
    file(WRITE "${work}/tree/DEBIAN/control" "${control}")
    run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${work}/tree" "${package}")
  elseif(name MATCHES "\\.tar\\.gz$")
    run(tar -C "${work}" -xzf "${package}")
    run(chmod -R u+rwX,go=rX "${work}")
    run(sh -c "cd \"$0\" && tar --sort=name --mtime=@$1 --clamp-mtime --owner=0 --group=0 \
--numeric-owner --format=gnu -cf - * | gzip -9n > \"$2\""
        "${work}" "$ENV{SOURCE_DATE_EPOCH}" "${package}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
