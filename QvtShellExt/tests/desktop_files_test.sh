#!/usr/bin/env bash
# The desktop's files the build wrote beside the shell extension, judged by
# the desktop's own tools: the desktop entries by desktop-file-validate, the
# MIME package by xmllint against the shared-mime-info package's document
# type, the host's systemd unit by systemd-analyze. Then the module
# registered through qvtshellhost into a scratch profile (XDG_DATA_HOME,
# XDG_CONFIG_HOME): xdg-mime types ".QVT" files (either case, and a file
# without extension by its magic) as the image type and answers the
# launcher's entry as its default, while folders and ISO images keep the
# program that opened them before (xdg-mime and GIO agree); the drives'
# folder joins the user's places beside the user's own; registering twice
# leaves what once does. Unregistering through qvtshellmenu takes it all
# away, the user's places as they were, and goes through to the end when a
# file of its own cannot be removed.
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
grep -qx "MimeType=$image_type;" "$share/applications/qvtarken-shellmenu.desktop" ||
  fail "the launcher's entry names other types than the image's: $(grep MimeType "$share/applications/qvtarken-shellmenu.desktop")"
action=$share/file-manager/actions/qvtarken-shellmenu.desktop
grep -qx "Type=Action" "$action" && grep -qx "MimeTypes=all/all;" "$action" &&
  grep -qx "Exec=$bin/qvtshellmenu %F" "$action" || fail "the file-manager action: $(cat "$action")"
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

# 2. Registered into a scratch profile.
export QVT_ROOT=$scratch/root XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config QT_QPA_PLATFORM=offscreen
export QVT_LOG=file
# The distribution's data alone beside the scratch one: /usr/local/share
# may hold what another registration as root put there meanwhile.
export XDG_DATA_DIRS=/usr/share
unset XDG_CURRENT_DESKTOP
mkdir -p "$QVT_ROOT" "$scratch/files" "$XDG_CONFIG_HOME/gtk-3.0"
user_places=$'file:///home/%E7%94%A8%E6%88%B7/%E6%96%87%E6%A1%A3 文档\nfile:///srv/backup'
printf '%s\n' "$user_places" >"$XDG_CONFIG_HOME/gtk-3.0/bookmarks"
register() {
  local said
  said=$("$shellhost" --module "$bin/libQvtShellExt.so" "$@" 2>&1) || fail "qvtshellhost $*: $said"
  grep -qE "^(un)?register: 0x00000000$" <<<"$said" || fail "qvtshellhost $*: $said"
}
listing() { (cd "$XDG_DATA_HOME" && find . -type f ! -name '*.cache' ! -path './mime/*' -printf '%p %m\n' | sort); }
# Who opens a folder and an ISO image, as xdg-mime and GIO answer.
defaults() {
  for type in inode/directory application/x-cd-image; do
    echo "$type xdg-mime: $(xdg-mime query default "$type")"
    command -v gio >/dev/null && echo "$type gio: $(gio mime "$type" 2>/dev/null | sed -n 1p)"
  done
}
before=$(defaults)

register
once=$(listing)
register
[ "$(listing)" = "$once" ] || fail "registering twice differs from once: $once / $(listing)"
grep -q "^./nautilus/scripts/Ormavel 755$" <<<"$once" || fail "the Nautilus script was not installed runnable: $once"
grep -q "^./file-manager/actions/qvtarken-shellmenu.desktop 644$" <<<"$once" || fail "no file-manager action: $once"
[ "$(defaults)" = "$before" ] || fail "registering took over a type it does not own: $before / $(defaults)"
place="file://$QVT_ROOT/drives Ormavel"
[ "$(cat "$XDG_CONFIG_HOME/gtk-3.0/bookmarks")" = "$user_places"$'\n'"$place" ] ||
  fail "the places are not the user's and the drives': $(cat "$XDG_CONFIG_HOME/gtk-3.0/bookmarks")"
[ -d "$QVT_ROOT/drives" ] || fail "the drives' place leads nowhere"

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
if command -v gio >/dev/null; then
  said=$(gio mime "$image_type" | sed -n 1p)
  grep -q "qvtarken-shellmenu.desktop" <<<"$said" || fail "GIO's default of the image type: $said"
fi
[ -f "$XDG_DATA_HOME/icons/hicolor/32x32/mimetypes/$icon.png" ] || fail "no icon in the hicolor theme"

# 3. Unregistered from the programs, with one of its files held by the user
# (a folder now stands in its place): the rest goes all the same.
rm "$XDG_DATA_HOME/nautilus/scripts/Ormavel"
mkdir -p "$XDG_DATA_HOME/nautilus/scripts/Ormavel/mine"
said=$("$bin/qvtshellmenu" --unregister 2>&1) || fail "qvtshellmenu --unregister: $said"
left=$(listing)
[ -z "$left" ] || fail "unregistering left $left"
[ -d "$XDG_DATA_HOME/nautilus/scripts/Ormavel/mine" ] || fail "the user's folder went"
grep -q "cannot remove .*nautilus/scripts/Ormavel" "$QVT_ROOT/log/QvtShellExt.log" ||
  fail "the log does not say what stayed: $(cat "$QVT_ROOT/log/QvtShellExt.log" 2>&1)"
type=$(xdg-mime query filetype "$scratch/files/报告.QVT")
[ "$type" != "$image_type" ] || fail "报告.QVT is still typed $type"
default=$(xdg-mime query default "$image_type")
[ -z "$default" ] || fail "the image type still has the default $default"
[ "$(cat "$XDG_CONFIG_HOME/gtk-3.0/bookmarks")" = "$user_places" ] ||
  fail "the user's places are not as they were: $(cat "$XDG_CONFIG_HOME/gtk-3.0/bookmarks")"
"$bin/qvtreg" query 'HKCR\.QVT' 2>&1 | grep -q Qvtarken && fail "the image type's key stays registered"
echo "the desktop's files validate, register and unregister"
