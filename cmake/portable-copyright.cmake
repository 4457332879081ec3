# The portable archive's paragraphs of the copyright file: for each library that it carries,
# the Debian package that the library comes from, and that package's own copyright file as the
# licence's text. Appended to the archive's copyright file by portable-libraries.cmake.
set(portable_copyright_file ${CMAKE_BINARY_DIR}/copyright-portable)
set(portable_copyright "")
foreach(file IN LISTS portable_library_files)
  get_filename_component(soname "${file}" NAME)
  get_filename_component(real "${file}" REALPATH)
  execute_process(COMMAND dpkg-query --search "${real}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "no Debian package holds ${real}, so its licence is unknown")
  endif()
  string(REGEX REPLACE "[:,].*" "" package "${owner}")
  execute_process(COMMAND dpkg-query --show --showformat=\${Version} ${package}
                  OUTPUT_VARIABLE version)
  set(text_file /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${text_file})
    message(FATAL_ERROR "${package} has no ${text_file}")
  endif()
  file(READ ${text_file} text)
  copyright_body("${text}" text)
  string(APPEND portable_copyright "
Files: */torvane-launcher/${soname}
Copyright: the holders that Debian's copyright file of ${package} names (below)
License: debian-${package}
Comment: In the portable archive only: ${soname} from Debian's package ${package}, version
 ${version}.

License: debian-${package}
${text}
")
endforeach()
write_if_changed(${portable_copyright_file} "${portable_copyright}")
set(CPACK_LAUNCHER_PORTABLE_COPYRIGHT ${portable_copyright_file})
