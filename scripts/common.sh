# Shared by every script in scripts/: the Debian packages, the
# private SDL3, configuring and building a tree, the Debian 13 root and the Flatpak's stand-in
# runtime that the tests use, a private Xvfb, and hooks run at exit. Sourced, not run: the
# callers set -eu and pick the build directory.

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages needed to build and run the launcher.
build_packages="cmake ninja-build g++ pkg-config libssl-dev"
# Needed only when SDL3 has to be built from Debian's source package; these
# give SDL's X11, Wayland, portal (D-Bus), udev/HIDAPI and GL back ends.
sdl_build_packages="apt xz-utils ca-certificates patch libx11-dev libxext-dev libxrandr-dev libxcursor-dev
  libxi-dev libxfixes-dev libxss-dev libxtst-dev libxkbcommon-dev libwayland-dev wayland-protocols
  libdecor-0-dev libdbus-1-dev libudev-dev libgl-dev libegl-dev libgles-dev libdrm-dev libgbm-dev"

log() { printf '%s\n' "$*" >&2; }

# at_exit COMMAND: runs COMMAND (a string, through eval) when the script ends, however it ends;
# the last added runs first.
exit_hooks=()
run_exit_hooks() {
  local i
  for ((i = ${#exit_hooks[@]} - 1; i >= 0; i--)); do
    eval "${exit_hooks[$i]}" || true
  done
}
at_exit() {
  exit_hooks+=("$1")
  trap run_exit_hooks EXIT
}

# Prints the packages of the list that are not installed, each once.
missing_packages() {
  local p out=""
  for p in "$@"; do
    case " $out " in *" $p "*) continue ;; esac
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" != "installed" ]; then
      out="$out $p"
    fi
  done
  printf '%s' "${out# }"
}

# Installs the missing packages as root; as anyone else, names them all and stops.
ensure_packages() {
  local missing
  # shellcheck disable=SC2068
  missing=$(missing_packages $@)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    log "These Debian packages are missing: $missing"
    log "Install them as root and run this command again:"
    log "  apt-get update && apt-get install $missing"
    exit 1
  fi
  log "Installing: $missing"
  if [ -z "${apt_updated:-}" ]; then
    apt-get update --error-on=any >&2
    apt_updated=1
  fi
  # shellcheck disable=SC2086
  # Unsafe I/O: without a sync after every file; a machine that loses its power meanwhile has
  # to install them again, as it would anyway.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o Dpkg::Options::=--force-unsafe-io $missing >&2
}

sdl_cache=${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/torvane-launcher

# The private SDL3 is this one version of Debian's source package, with our patches on top
# (scripts/sdl-patches: faults of this version that the launcher meets). A newer version
# comes in by changing these lines, once it has been tried.
sdl_source_version=3.2.10+ds-1
sdl_version=3.2.10
sdl_tarball_sha256=dede2b1f08d2a7c6c5ec558258de75c846c5e3ea5e5687f8b2f9d896c8467335
sdl_patches_dir="$repo_root/scripts/sdl-patches"
# The hardening of Debian's builds (dpkg-buildflags with hardening=+all), as the launcher's.
sdl_cflags="-fstack-protector-strong -Wformat -Werror=format-security -D_FORTIFY_SOURCE=2"
sdl_ldflags="-Wl,-z,relro -Wl,-z,now"
# Neither SDL's tests nor its test library (libSDL3_test), which nothing here links.
sdl_cmake_options="-DSDL_TESTS=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_EXAMPLES=OFF -DSDL_STATIC=OFF"
# The cache's name changes with the patches and the flags, so that a change builds SDL3 again.
sdl_build_id() {
  printf '%s-%s' "$sdl_version" \
    "$( (cat "$sdl_patches_dir"/*.patch && echo "$sdl_cflags $sdl_ldflags" &&
      echo "$sdl_cmake_options" && echo "share/doc/libsdl3/copyright") | sha256sum | cut -c1-12)"
}

# Prints the private SDL3 prefix of this version and these patches, if it is complete.
private_sdl_prefix() {
  local d
  d="$sdl_cache/sdl3-$(sdl_build_id)"
  [ -f "$d/.complete" ] && printf '%s' "$d"
  return 0
}

# The Debian archive's address as this machine's own apt configuration names it.
debian_archive_uri() {
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      /^[[:space:]]*$/ { if (u != "" && s ~ /(^| )(bookworm|trixie|stable)( |$)/) { print u; exit } u=""; s=""; next }
      /^URIs:/ { u=$2 }
      /^Suites:/ { $1=""; s=$0 }
      END { if (u != "" && s ~ /(^| )(bookworm|trixie|stable)( |$)/) print u }' "$f" | head -n 1)
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i ~ /:\/\//) { print $i; exit } }' \
      /etc/apt/sources.list | grep -v security | head -n 1)
  fi
  printf '%s' "$uri"
}

# Builds SDL3 from Debian's libsdl3 source package into a private prefix, once
# per version. apt checks the download against the archive's signed index;
# the system's own apt sources are left as they are.
build_private_sdl() {
  ensure_packages $sdl_build_packages
  local uri work list
  uri=$(debian_archive_uri)
  if [ -z "$uri" ]; then
    log "Cannot find the Debian archive in this machine's apt configuration, so SDL3 cannot be fetched."
    exit 1
  fi
  work=$(mktemp -d)
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
  list="$work/sources.list"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s trixie main\n' "$uri" >"$list"
  local aptopts=(-o "Dir::Etc::sourcelist=$list" -o Dir::Etc::sourceparts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
  log "Fetching Debian's libsdl3 source package $sdl_source_version"
  apt-get "${aptopts[@]}" --error-on=any update >&2
  (cd "$work/src" && apt-get "${aptopts[@]}" source --download-only "libsdl3=$sdl_source_version" >&2)
  local tarball="$work/src/libsdl3_${sdl_version}+ds.orig.tar.xz"
  if ! printf '%s  %s\n' "$sdl_tarball_sha256" "$tarball" | sha256sum --check --quiet >&2; then
    log "The SDL3 source tarball is not the one these scripts were made for."
    exit 1
  fi
  tar -C "$work/src" -xf "$tarball"
  local patch
  for patch in "$sdl_patches_dir"/*.patch; do
    log "Applying $(basename "$patch")"
    patch -d "$work/src/SDL3-$sdl_version" -p1 --forward --batch <"$patch" >&2
  done
  local prefix
  prefix="$sdl_cache/sdl3-$(sdl_build_id)"
  rm -rf "$prefix"
  log "Building SDL3 $sdl_version into $prefix"
  # -ffile-prefix-map: the build's temporary folder stays out of the library.
  CFLAGS="$sdl_cflags -ffile-prefix-map=$work=." LDFLAGS="$sdl_ldflags" \
    cmake -S "$work/src/SDL3-$sdl_version" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" $sdl_cmake_options >&2
  cmake --build "$work/build" >&2
  cmake --install "$work/build" >&2
  # Debian's record of every licence in SDL's source, for the packages' copyright file.
  tar -C "$work/src" -xf "$work/src/libsdl3_${sdl_source_version}.debian.tar.xz" debian/copyright
  install -D -m 644 "$work/src/debian/copyright" "$prefix/share/doc/libsdl3/copyright"
  sdl_build_id >"$prefix/.complete"
  rm -rf "$work"
}

# What the Debian package depends on for SDL3 (cmake/package.cmake's runtime_packages), which
# the roots below carry too.
package_runtime_packages=$(sed -n '/^set(runtime_packages/,/)/p' "$repo_root/cmake/package.cmake" |
  sed 's/set(runtime_packages//; s/)//' | tr -s ' \n' ' ')

# make_root WHAT SUITE DIR PACKAGES: makes DIR anew, a minbase root of Debian SUITE with PACKAGES
# (space-separated), from this machine's configured archive, checked against Debian's keyring;
# WHAT names it in the log. mmdebstrap, since it fetches and unpacks through apt: on a fresh
# 2-core machine the Debian 13 root took 200 s with debootstrap, which fetches one package at a
# time and runs dpkg through a shell script, beside the build; about 50 s this way.
make_root() {
  local uri
  uri=$(debian_archive_uri)
  if [ -z "$uri" ]; then
    log "Cannot find the Debian archive in this machine's apt configuration, so no $1."
    exit 1
  fi
  rm -rf "$3"
  mkdir -p "$(dirname "$3")"
  log "Making $1 in $3"
  mmdebstrap --variant=minbase --include="${4// /,}" "$2" "$3" "$uri" >&2
}

# A Debian 13 root with today's sway, for the tests of what ships on today's compositor: made
# once with make_root, cached beside the private SDL3. Its name changes with the package list:
# sway, mutter (with dbus-x11 for its session bus, no systemd needed), Mesa's drivers,
# libdecor's plugin, OpenSSL, AppStream 1.0 and lintian (for the checks of what ships, with
# perl-openssl-defaults for lintian's perl-openssl-abi-3), and what the Debian package depends
# on for SDL3 (cmake/package.cmake's runtime_packages).
debian13_packages="sway mutter dbus-daemon dbus-x11 libdecor-0-plugin-1-cairo libegl-mesa0 libgl1-mesa-dri xkb-data libssl3t64 appstream lintian
  perl-openssl-defaults $package_runtime_packages"
debian13_packages=$(printf '%s' "$debian13_packages" | tr -s ' \n' ' ')
debian13_root_dir() {
  printf '%s/debian13-%s' "$sdl_cache" "$(printf '%s' "$debian13_packages" | sha256sum | cut -c1-12)"
}
# Makes the root when it is missing (as root only: mmdebstrap needs it here); prints its path.
ensure_debian13_root() {
  local d
  d=$(debian13_root_dir)
  if [ ! -f "$d/.complete" ] && [ "$(id -u)" -eq 0 ]; then
    make_root "a Debian 13 root with sway" trixie "$d" "$debian13_packages"
    : >"$d/.complete"
  fi
  [ -f "$d/.complete" ] && printf '%s' "$d"
  return 0
}

# The stand-in runtime for the Flatpak's tests: a Debian 12 root with what the launcher needs
# (cmake/package.cmake's runtime_packages and OpenSSL), laid out as a Flatpak runtime (its usr,
# with etc inside it, and a metadata file), made once with make_root like the Debian 13 root.
flatpak_runtime_packages=$(printf '%s' "libssl3 $package_runtime_packages" | tr -s ' \n' ' ')
flatpak_runtime_dir() {
  printf '%s/flatpak-runtime-%s' "$sdl_cache" "$(printf '%s' "$flatpak_runtime_packages" | sha256sum | cut -c1-12)"
}
# Makes it when it is missing (as root only); prints its path.
ensure_flatpak_runtime() {
  local d
  d=$(flatpak_runtime_dir)
  if [ ! -f "$d/.complete" ] && [ "$(id -u)" -eq 0 ]; then
    rm -rf "$d"
    make_root "the Flatpak tests' stand-in runtime" bookworm "$d/root" "$flatpak_runtime_packages"
    mkdir -p "$d/runtime"
    mv "$d/root/usr" "$d/runtime/usr"
    mv "$d/root/etc" "$d/runtime/usr/etc"
    rm -rf "$d/root" "$d/runtime/usr/share/doc" "$d/runtime/usr/share/man" "$d/runtime/usr/share/locale"
    printf '[Runtime]\nname=org.torvane.Platform\nruntime=org.torvane.Platform/x86_64/12\nsdk=org.torvane.Platform/x86_64/12\n' \
      >"$d/runtime/metadata"
    : >"$d/.complete"
  fi
  [ -f "$d/.complete" ] && printf '%s' "$d/runtime"
  return 0
}

# The runtime exported to an OSTree repository and installed into a Flatpak installation of its
# own ($d/installation, for FLATPAK_USER_DIR), once, beside it: the Flatpak tests' fixture
# copies that installation and adds only the application. Needs flatpak; the runtime first.
ensure_flatpak_runtime_installed() {
  local d
  d=$(flatpak_runtime_dir)
  if [ -f "$d/.complete" ] && [ ! -f "$d/.installed" ] && [ "$(id -u)" -eq 0 ]; then
    rm -rf "$d/repo" "$d/installation" "$d/home"
    mkdir -p "$d/home"
    # flatpak's own caches go with the runtime, not into the home.
    (
      export FLATPAK_USER_DIR="$d/installation" HOME="$d/home" XDG_CACHE_HOME="$d/home/.cache" \
        XDG_DATA_HOME="$d/home/.local/share" XDG_CONFIG_HOME="$d/home/.config"
      # An uncompressed repository (flatpak would make an archive one, compressing every
      # file): 8 s instead of 34 on two cores, the objects hard-linked into the installation.
      ostree init --mode=bare-user-only --repo="$d/repo"
      flatpak build-export --runtime --files=usr "$d/repo" "$d/runtime" 12 >&2
      flatpak --user remote-add --no-gpg-verify standin "$d/repo"
      flatpak --user install -y --noninteractive standin org.torvane.Platform//12 >&2
    )
    : >"$d/.installed"
  fi
  [ -f "$d/.installed" ] && printf '%s' "$d/installation"
  return 0
}

# True when SDL3 is on the system, found as CMake finds it (pkg-config may itself be one of
# the packages still missing, so Debian's own record counts too).
system_sdl() {
  pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null ||
    [ "$(dpkg-query -W -f='${db:Status-Status}' libsdl3-dev 2>/dev/null)" = "installed" ]
}

# Prints the packages that building SDL3 needs when this machine will have to build it, so
# that a caller can ask for everything in one round.
sdl_packages_if_needed() {
  if ! system_sdl && [ -z "$(private_sdl_prefix)" ]; then
    printf '%s' "$sdl_build_packages"
  fi
}

# Prints the CMAKE_PREFIX_PATH under which SDL3 is found (empty for the system's).
ensure_sdl() {
  if system_sdl; then
    return 0
  fi
  local prefix
  prefix=$(private_sdl_prefix)
  if [ -z "$prefix" ]; then
    build_private_sdl
    prefix=$(private_sdl_prefix)
  fi
  printf '%s' "$prefix"
}

# configure_and_build DIR [cmake options...]: builds the launcher in DIR.
configure_and_build() {
  local dir=$1
  shift
  local prefix
  prefix=$(ensure_sdl)
  # SDL3_DIR too: a tree configured before keeps the SDL3 it found in its cache otherwise.
  cmake -S "$repo_root" -B "$dir" -G Ninja ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} \
    ${prefix:+-DSDL3_DIR="$prefix/lib/cmake/SDL3"} "$@" >&2
  # shellcheck disable=SC2086
  cmake --build "$dir" ${build_targets:+--target $build_targets} >&2
}

# How the scripts start Xvfb. -noreset: by default Xvfb resets whenever its last client
# disconnects and refuses a client that connects meanwhile, so short-lived clients (a test's
# launcher, xdotool) fail now and then with "x11 not available". A desktop never resets,
# because its window manager stays connected.
xvfb_args=(-screen 0 1280x800x24 -nolisten tcp -noreset)

# start_xvfb [ARG...]: starts Xvfb with these arguments (xvfb_args when none are given) and
# sets xvfb_pid and xvfb_display (":N", a display number that no other server holds).
xvfb_pid=
xvfb_display=
start_xvfb() {
  local fifo number
  [ ! -d /tmp/.X11-unix ] || x11_unix_was_there=1
  [ $# -gt 0 ] || set -- "${xvfb_args[@]}"
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 4 "$@" 4>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    log "Xvfb did not start"
    exit 1
  fi
  xvfb_display=":$number"
}
# Waits for it to end, so that its lock file and socket in /tmp are gone with it, and takes
# away /tmp/.X11-unix too when the first X server made it and it is empty again.
x11_unix_was_there=
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    [ -n "$x11_unix_was_there" ] || rmdir /tmp/.X11-unix 2>/dev/null || true
  fi
  xvfb_pid=
}

# Starts a private Xvfb for the rest of the script when there is no display.
ensure_display() {
  [ -z "${DISPLAY:-}" ] || return 0
  at_exit stop_xvfb
  start_xvfb
  export DISPLAY=$xvfb_display
  log "Started a private Xvfb on $DISPLAY"
}
