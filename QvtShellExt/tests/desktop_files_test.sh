#!/usr/bin/env bash
# The desktop's files the build wrote beside the shell extension, judged by
# the desktop's own tools: the desktop entries by desktop-file-validate, the
# MIME package by xmllint against the shared-mime-info package's document
# type, the host's systemd unit by systemd-analyze. Then the module
# registered through qvtshellhost into a scratch XDG_DATA_HOME: xdg-mime
# types ".QVT" files (either case, and a file without extension by its
# magic) as the image type and answers the launcher's entry as its default;
# registering twice leaves what once does; unregistering takes it all away.
#
#   desktop_files_test.sh INSTALL_FOLDER QVTSHELLHOST
set -euo pipefail
bin=$1
shellhost=$2
share=$bin/share
image_type=application/x-qvtarken-image
icon=application-x-qvtarken-image

fail() { echo "FAIL: $*"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# 1. The generated files.
for entry in "$share"/applications/*.desktop; do
  said=$(desktop-file-validate "$entry" 2>&1) || fail "$entry: $said"
  grep -q "error" <<<"$said" && fail "$entry: $said"
done
grep -qx "MimeType=$image_type;application/x-cd-image;inode/directory;" \
  "$share/applications/qvtarken-shellmenu.desktop" || fail "the launcher's entry lacks its types"
# The document type that shared-mime-info's own package carries.
sed -n '/<!DOCTYPE mime-info \[/,/^\]>/p' /usr/share/mime/packages/freedesktop.org.xml | sed '1d;$d' \
  >"$scratch/shared-mime-info.dtd"
[ -s "$scratch/shared-mime-info.dtd" ] || fail "no document type in freedesktop.org.xml"
xmllint --noout --dtdvalid "$scratch/shared-mime-info.dtd" "$share/mime/packages/qvtarken.xml" ||
  fail "the MIME package is not valid"
xmllint --noout "$share/qvtarken/thunar-uca.xml" || fail "the Thunar action is no XML"
sh -n "$share/nautilus/scripts/Ormavel" || fail "the Nautilus script does not parse"
[ -x "$share/nautilus/scripts/Ormavel" ] || fail "the Nautilus script cannot run"
for size in 16 32; do
  said=$(file "$share/icons/hicolor/${size}x${size}/mimetypes/$icon.png")
  grep -q "PNG image data, $size x $size, 8-bit/color RGBA" <<<"$said" || fail "the ${size}px icon: $said"
done
if command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify "$share/systemd/user/qvtarken.service" 2>&1) || fail "the host's unit: $said"
fi

# 2. Registered into a scratch data folder.
export QVT_ROOT=$scratch/root XDG_DATA_HOME=$scratch/data QT_QPA_PLATFORM=offscreen
unset XDG_CURRENT_DESKTOP XDG_DATA_DIRS
mkdir -p "$QVT_ROOT" "$scratch/files"
register() {
  local said
  said=$("$shellhost" --module "$bin/libQvtShellExt.so" "$@" 2>&1) || fail "qvtshellhost $*: $said"
  grep -qE "^(un)?register: 0x00000000$" <<<"$said" || fail "qvtshellhost $*: $said"
}
listing() { (cd "$XDG_DATA_HOME" && find . -type f ! -name '*.cache' ! -path './mime/*' -printf '%p %m\n' | sort); }

register
once=$(listing)
register
[ "$(listing)" = "$once" ] || fail "registering twice differs from once: $once / $(listing)"
grep -q "^./nautilus/scripts/Ormavel 755$" <<<"$once" || fail "the Nautilus script was not installed runnable: $once"

touch "$scratch/files/报告.QVT" "$scratch/files/表.qvt" "$scratch/files/资料.QVL"
printf '\xBE\x72\x70\x44rest of a header' >"$scratch/files/表"
for file in 报告.QVT 表.qvt 表; do
  type=$(xdg-mime query filetype "$scratch/files/$file")
  [ "$type" = "$image_type" ] || fail "$file is typed $type"
done
type=$(xdg-mime query filetype "$scratch/files/资料.QVL")
[ "$type" = application/x-qvtarken-image-list ] || fail "资料.QVL is typed $type"
default=$(xdg-mime query default "$image_type")
[ "$default" = qvtarken-shellmenu.desktop ] || fail "the image type's default is '$default'"
[ -f "$XDG_DATA_HOME/icons/hicolor/32x32/mimetypes/$icon.png" ] || fail "no icon in the hicolor theme"

# 3. Unregistered: nothing of it stays.
register --no-register --unregister
left=$(listing)
[ -z "$left" ] || fail "unregistering left $left"
type=$(xdg-mime query filetype "$scratch/files/报告.QVT")
[ "$type" != "$image_type" ] || fail "报告.QVT is still typed $type"
default=$(xdg-mime query default "$image_type")
[ -z "$default" ] || fail "the image type still has the default $default"
echo "the desktop's files validate, register and unregister"
