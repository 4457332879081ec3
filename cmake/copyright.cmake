# The packages' copyright file, in Debian's machine-readable form: the launcher's own licence,
# then, where SDL3 ships with the launcher, Debian's record of every licence in SDL's source
# (kept beside the private SDL3 when the scripts build it), each of its paths under SDL3/.
# The portable archive appends its libraries' paragraphs (portable-libraries.cmake).

# `text` as the body of a field: each line indented by one space, an empty line as " .".
function(copyright_body text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" text "${text}")
  string(REGEX REPLACE "\n [ \t]*(\n|$)" "\n .\\1" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(copyright_file ${CMAKE_BINARY_DIR}/copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE launcher_licence)
# The licence's words, after its title and its copyright line.
string(REGEX REPLACE "^.*\n(Permission )" "\\1" launcher_licence "${launcher_licence}")
copyright_body("${launcher_licence}" launcher_licence)
set(copyright_text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: torvane-launcher
Source: ${CPACK_DEBIAN_PACKAGE_HOMEPAGE}
Comment: The launcher, and what its packages carry with it.")
if(LAUNCHER_BUNDLE_SDL)
  string(APPEND copyright_text " SDL ${SDL3_VERSION} ships as libSDL3.so.0. The \
paragraphs whose files begin with SDL3/ are Debian's record of SDL's source, from which that \
library is built.")
endif()
string(APPEND copyright_text "

Files: *
Copyright: 2026 The Torvane launcher developers
License: Expat
${launcher_licence}
")

if(LAUNCHER_BUNDLE_SDL)
  get_filename_component(sdl_prefix "${SDL3_DIR}/../../.." ABSOLUTE)
  set(sdl_debian_copyright ${sdl_prefix}/share/doc/libsdl3/copyright)
  if(EXISTS ${sdl_debian_copyright})
    find_program(AWK awk REQUIRED)
    # Every paragraph but Debian's header and its own packaging's; the paths under SDL3/.
    execute_process(
      COMMAND ${AWK} [[
        function prefixed(s,   t, k, j, r) {
          k = split(s, t, /[ \t]+/)
          for (j = 1; j <= k; j++) if (t[j] != "") r = r " SDL3/" t[j]
          return r
        }
        BEGIN { RS = ""; ORS = "\n\n" }
        NR == 1 { next }
        {
          n = split($0, line, "\n"); out = ""; infiles = 0
          for (i = 1; i <= n; i++) {
            l = line[i]
            if (l ~ /^Files:/) { infiles = 1; sub(/^Files:/, "", l); l = "Files:" prefixed(l) }
            else if (infiles && l ~ /^[ \t]/) { l = prefixed(l) }
            else infiles = 0
            out = out (i > 1 ? "\n" : "") l
          }
          if (out ~ /^Files: SDL3\/debian\/\*/) next
          print out
        }]] ${sdl_debian_copyright}
      OUTPUT_VARIABLE sdl_paragraphs RESULT_VARIABLE awk_rc)
    if(NOT awk_rc EQUAL 0)
      message(FATAL_ERROR "could not read ${sdl_debian_copyright}")
    endif()
    # The library itself, made from those files.
    string(APPEND sdl_paragraphs "Files: */torvane-launcher/libSDL3.so.0
Copyright: 1997-2025 Sam Lantinga <slouken@libsdl.org>, and the holders that the SDL3/
 paragraphs name
License: Zlib
Comment: Built from the files of the SDL3/ paragraphs above; the few that carry other
 licences than zlib's are named there.
")
  else()
    # An SDL3 built some other way: its own licence file.
    file(READ ${sdl_prefix}/share/licenses/SDL3/LICENSE.txt sdl_licence)
    string(REGEX REPLACE "^Copyright[^\n]*\n" "" sdl_licence "${sdl_licence}")
    copyright_body("${sdl_licence}" sdl_licence)
    set(sdl_paragraphs "Files: SDL3/* */torvane-launcher/libSDL3.so.0\nCopyright: 1997-2025 Sam Lantinga <slouken@libsdl.org>\n\
License: Zlib\n${sdl_licence}\n")
  endif()
  string(APPEND copyright_text "\n${sdl_paragraphs}")
endif()
string(REGEX REPLACE "\n+$" "\n" copyright_text "${copyright_text}")
write_if_changed(${copyright_file} "${copyright_text}")
