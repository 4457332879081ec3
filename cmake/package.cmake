# Packages by CPack: a Debian package that installs to /usr, and a portable archive of the
# same relocatable tree (unpack it anywhere and run bin/torvane-launcher). scripts/package
# makes both.
set(CPACK_PACKAGE_NAME torvane-launcher)
set(CPACK_PACKAGE_VENDOR "${LAUNCHER_DEVELOPERS}")
set(CPACK_PACKAGE_CONTACT "Torvane launcher developers <torvane-launcher@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the native PC port of the racing game Torvane")
set(CPACK_PACKAGE_DESCRIPTION
    "The launcher stands in front of the game Torvane, which is installed beside it.\n\
It checks the player's own cartridge image, sets the seven game options, shows\n\
the controls and starts the game. Keyboard, mouse and gamepad all work.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SET_DESTDIR OFF)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Not "games": Debian keeps that section for packages with a game in /usr/games, and the
# game itself is not in this package.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LAUNCHER_HOMEPAGE}")
# What the launcher and SDL3 link against, from dpkg-shlibdeps; the bundled SDL3 is ours.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_PREFIX}/${private_libdir})
# What SDL3 opens at run time, which no tool sees: X11, Wayland and libdecor, GL, EGL and
# GLES, D-Bus (the portal's file dialog), udev (gamepads), and DRM/GBM.
set(runtime_packages
    libx11-6 libx11-xcb1 libxext6 libxcursor1 libxi6 libxfixes3 libxrandr2 libxss1 libxkbcommon0
    libwayland-client0 libwayland-cursor0 libwayland-egl1 libdecor-0-0 libgl1 libegl1 libgles2
    libdbus-1-3 libudev1 libdrm2 libgbm1)
if(LAUNCHER_BUNDLE_SDL)
  string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${runtime_packages}")
endif()
# A file dialog; and libdecor's plugin, which draws the window's title bar and close button
# on Wayland compositors that draw none (GNOME, weston).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "zenity | xdg-desktop-portal-gtk | xdg-desktop-portal-gnome | xdg-desktop-portal-kde, \
libdecor-0-plugin-1-cairo | libdecor-0-plugin-1-gtk")

include(${CMAKE_CURRENT_LIST_DIR}/copyright.cmake)
if(portable_library_files)
  include(${CMAKE_CURRENT_LIST_DIR}/portable-copyright.cmake)
endif()

# The manual page, compressed the same way.
set(manpage ${CMAKE_BINARY_DIR}/torvane-launcher.6)
configure_file(${PROJECT_SOURCE_DIR}/data/torvane-launcher.6.in ${manpage} @ONLY)
add_custom_command(OUTPUT ${manpage}.gz COMMAND gzip -9nf -k ${manpage} DEPENDS ${manpage})
add_custom_target(manpage ALL DEPENDS ${manpage}.gz)
install(FILES ${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The release date as a changelog writes it ("Thu, 31 Dec 2026 12:00:00 +0000"); the weekday
# by Sakamoto's rule.
function(rfc2822_date iso out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-0*([0-9]+)-0*([0-9]+)$" ok "${iso}")
  if(NOT ok)
    message(FATAL_ERROR "LAUNCHER_RELEASE_DATE is not YYYY-MM-DD: ${iso}")
  endif()
  set(y ${CMAKE_MATCH_1})
  set(m ${CMAKE_MATCH_2})
  set(d ${CMAKE_MATCH_3})
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} offset)
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR wd "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${wd} day)
  list(GET months ${i} month)
  string(SUBSTRING "${iso}" 0 4 year)
  if(d LESS 10)
    set(d 0${d})
  endif()
  set(${out} "${day}, ${d} ${month} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()

# Debian's changelog, compressed as its policy wants it (no name, no time stamp in the gzip
# header, so the package is the same from one build to the next).
rfc2822_date(${LAUNCHER_RELEASE_DATE} changelog_date)
set(changelog ${CMAKE_BINARY_DIR}/changelog.Debian)
string(CONCAT changelog_text
       "torvane-launcher (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n" " -- ${CPACK_PACKAGE_CONTACT}  ${changelog_date}\n")
write_if_changed(${changelog} "${changelog_text}")
add_custom_command(OUTPUT ${changelog}.gz COMMAND gzip -9nf -k ${changelog} DEPENDS ${changelog})
add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION share/doc/torvane-launcher)

# What the archive's own step (portable-libraries.cmake) copies in beside SDL3.
set(CPACK_LAUNCHER_PORTABLE_LIBRARIES "${portable_library_files}")
set(CPACK_LAUNCHER_PATCHELF "${PATCHELF}")
set(CPACK_LAUNCHER_STRIP "${CMAKE_STRIP}")
set(CPACK_LAUNCHER_PORTABLE_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/portable-libraries.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/sorted-packages.cmake)
set(CPACK_LAUNCHER_DESKTOP_ENTRY_SCRIPT ${PROJECT_SOURCE_DIR}/data/install-desktop-entry)

# The files' times in both packages: SOURCE_DATE_EPOCH where the builder sets it, else the
# last commit's time, else noon of the release date; the same source then gives the same bytes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CPACK_LAUNCHER_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE CPACK_LAUNCHER_SOURCE_DATE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_rc)
  if(NOT git_rc EQUAL 0 OR NOT CPACK_LAUNCHER_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # string(TIMESTAMP) cannot parse a date: the release date's noon, counted in days.
    string(REGEX MATCH "^([0-9]+)-0*([0-9]+)-0*([0-9]+)$" ok "${LAUNCHER_RELEASE_DATE}")
    set(y ${CMAKE_MATCH_1})
    set(m ${CMAKE_MATCH_2})
    set(d ${CMAKE_MATCH_3})
    if(m LESS 3)
      math(EXPR y "${y} - 1")
      math(EXPR m "${m} + 12")
    endif()
    # Days from 1970-01-01 to y-m-d (civil calendar, March-based year).
    math(EXPR days "365 * ${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + (153 * (${m} - 3) + 2) / 5 + ${d} - 719469")
    math(EXPR CPACK_LAUNCHER_SOURCE_DATE_EPOCH "${days} * 86400 + 43200")
  endif()
endif()

# The Debian package installs to /usr; the archive's tree has no prefix at all.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-per-generator.cmake)

include(CPack)
