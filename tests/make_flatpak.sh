#!/bin/sh
# make_flatpak.sh OUT RUNTIME TREE LAUNCHER GAME: the Flatpak's tests' bundle, in OUT. RUNTIME is
# the stand-in runtime (scripts/common.sh's ensure_flatpak_runtime); TREE the portable archive's
# tree, which becomes /app as the manifest's modules would install it, with LAUNCHER (the test
# launcher, which accepts the fixture image) in its place and GAME as /app/bin/torvane. The
# application is exported to OUT/repo, bundled (OUT/torvane.flatpak) and installed into
# OUT/installation (FLATPAK_USER_DIR): a copy of the runtime's own installation beside RUNTIME
# (scripts/common.sh's ensure_flatpak_runtime_installed), or, without one, the runtime exported
# and installed here first.
# OUT/complete is written last; without a runtime nothing is made.
set -eu
out=$1 runtime=$2 tree=$3 launcher=$4 game=$5
rm -rf "$out"
mkdir -p "$out"
[ -n "$runtime" ] || exit 0
# On a failure, each step and what the tools said, for the test's log.
: >"$out/made"
trap 'st=$?; [ "$st" -eq 0 ] || { echo "make_flatpak.sh: failed ($st); the tools said:" >&2; cat "$out/made" >&2; }' EXIT
set -x
export FLATPAK_USER_DIR="$out/installation"
if [ -d "${runtime%/runtime}/installation" ] && [ -f "${runtime%/runtime}/.installed" ]; then
  cp -a "${runtime%/runtime}/installation" "$out/installation"
else
  flatpak build-export --runtime --files=usr "$out/repo" "$runtime" 12 >"$out/made" 2>&1
  flatpak --user remote-add --no-gpg-verify standin "$out/repo"
  flatpak --user install -y --noninteractive standin org.torvane.Platform//12 >>"$out/made" 2>&1
fi
app="$out/app"
flatpak build-init "$app" org.torvane.torvane org.torvane.Platform org.torvane.Platform 12
cp -a "$tree/." "$app/files/"
rpath=$(patchelf --print-rpath "$app/files/bin/torvane-launcher")
cp "$launcher" "$app/files/bin/torvane-launcher"
patchelf --set-rpath "$rpath" "$app/files/bin/torvane-launcher"
cp "$game" "$app/files/bin/torvane"
# What the manifest's renames and post-install do.
share="$app/files/share"
sed -e 's/^Icon=torvane$/Icon=org.torvane.torvane/' \
  -e 's/^StartupWMClass=torvane$/StartupWMClass=org.torvane.torvane/' \
  "$share/applications/torvane.desktop" >"$share/applications/org.torvane.torvane.desktop"
rm "$share/applications/torvane.desktop"
mv "$share/icons/hicolor/scalable/apps/torvane.svg" "$share/icons/hicolor/scalable/apps/org.torvane.torvane.svg"
sed -i 's|>torvane.desktop</launchable>|>org.torvane.torvane.desktop</launchable>|' \
  "$share/metainfo/org.torvane.torvane.metainfo.xml"
flatpak build-finish "$app" --command=torvane-launcher --socket=wayland --socket=fallback-x11 \
  --share=ipc --device=dri >>"$out/made" 2>&1
flatpak build-export "$out/repo" "$app" stable >>"$out/made" 2>&1
flatpak build-bundle "$out/repo" "$out/torvane.flatpak" org.torvane.torvane stable
flatpak --user install -y --noninteractive --bundle "$out/torvane.flatpak" >>"$out/made" 2>&1
: >"$out/complete"
