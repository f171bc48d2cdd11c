#!/usr/bin/env python3
"""Writes the system's files for a freedesktop desktop from FileTypes.table:
the shared-mime-info package of its file types, the desktop entries of the
console and of the shell extension's menu launcher, the file managers' own
action files (a file-manager action of the freedesktop draft, a KDE
service menu, a Nautilus script, a Thunar custom action), and the list of
what registering the shell extension copies into the user's data folder.
The icons come from make_resources.py, beside.

    make_desktop_files.py TABLE SHARE_FOLDER BIN_FOLDER
"""
import os
import sys
from xml.sax.saxutils import escape, quoteattr

PRODUCT = "Ormavel"  # the product word, the console's caption
CONSOLE = "qvtarken-console"
LAUNCHER = "qvtarken-shellmenu"
LAUNCHER_PROGRAM = "qvtshellmenu"
CONSOLE_PROGRAM = "qvtarken-console"  # starts the host where none serves, then QvtMainUI
ICON = "application-x-qvtarken-image"
ICON_SIZES = (16, 32)


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 6:
                sys.exit(f"{path}: a row needs six columns: {line}")
            rows.append(dict(zip(("type", "extension", "description", "icon", "magic", "entry"),
                                 (None if f == "-" else f for f in fields))))
    return rows


def exec_argument(path):
    """A program's path as the desktop entry specification quotes it."""
    if not any(c in path for c in ' \t\n"\'\\><~|&;$*?#()`'):
        return path
    escaped = path.replace("\\", "\\\\").replace('"', '\\"').replace("`", "\\`").replace("$", "\\$")
    return '"' + escaped.replace("\\", "\\\\") + '"'


def mime_package(rows):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">']
    for row in rows:
        if row["description"] is None:
            continue  # another package's type
        out.append(f'  <mime-type type={quoteattr(row["type"])}>')
        out.append(f'    <comment>{escape(row["description"])}</comment>')
        if row["icon"]:
            out.append(f'    <icon name={quoteattr(row["icon"])}/>')
        if row["extension"]:
            # Globs match either case unless told otherwise: ".QVT" and ".qvt".
            out.append(f'    <glob pattern={quoteattr("*" + row["extension"].lower())}/>')
        if row["magic"]:
            kind, offset, value = row["magic"].split(":")
            out.append('    <magic priority="50">')
            out.append(f'      <match type={quoteattr(kind)} offset={quoteattr(offset)} value={quoteattr(value)}/>')
            out.append('    </magic>')
        out.append('  </mime-type>')
    out.append('</mime-info>')
    return "\n".join(out) + "\n"


def mime_types_of(rows, entry):
    return "".join(row["type"] + ";" for row in rows if row["entry"] == entry)


def console_entry(bin_folder):
    return "\n".join([
        "[Desktop Entry]",
        "Type=Application",
        f"Name={PRODUCT}",
        f"Exec={exec_argument(os.path.join(bin_folder, CONSOLE_PROGRAM))}",
        f"Icon={ICON}",
        "Terminal=false",
        "Categories=Utility;",
        "",
    ])


def launcher_entry(rows, bin_folder):
    program = exec_argument(os.path.join(bin_folder, LAUNCHER_PROGRAM))
    return "\n".join([
        "[Desktop Entry]",
        "Type=Application",
        f"Name={PRODUCT}",
        f"Exec={program} %F",
        f"Icon={ICON}",
        "Terminal=false",
        "NoDisplay=true",
        f"MimeType={mime_types_of(rows, LAUNCHER)}",
        "Actions=menu;",
        "",
        "[Desktop Action menu]",
        f"Name={PRODUCT}",
        f"Exec={program} %F",
        "",
    ])


def file_manager_action(bin_folder):
    # A file-manager action of the freedesktop draft, for the file managers
    # that read them: an item on any file or folder, the menu deciding.
    return "\n".join([
        "[Desktop Entry]",
        "Type=Action",
        f"Name={PRODUCT}",
        f"Icon={ICON}",
        "Profiles=menu;",
        "",
        "[X-Action-Profile menu]",
        "MimeTypes=all/all;",
        f"Exec={exec_argument(os.path.join(bin_folder, LAUNCHER_PROGRAM))} %F",
        "",
    ])


def kde_service_menu(bin_folder):
    # Any file, folder or drive folder: the extension's own menu decides.
    return "\n".join([
        "[Desktop Entry]",
        "Type=Service",
        "X-KDE-ServiceTypes=KonqPopupMenu/Plugin",
        "MimeType=all/all;",
        "Actions=ormavel;",
        "X-KDE-Priority=TopLevel",
        "",
        "[Desktop Action ormavel]",
        f"Name={PRODUCT}",
        f"Icon={ICON}",
        f"Exec={exec_argument(os.path.join(bin_folder, LAUNCHER_PROGRAM))} %F",
        "",
    ])


def nautilus_script(bin_folder):
    # Nautilus hands the selection over as arguments; they go on as such.
    program = os.path.join(bin_folder, LAUNCHER_PROGRAM).replace("'", "'\\''")
    return "\n".join([
        "#!/bin/sh",
        f"# {PRODUCT}'s menu for the files Nautilus has selected.",
        f"exec '{program}' \"$@\"",
        "",
    ])


def thunar_action(bin_folder):
    program = exec_argument(os.path.join(bin_folder, LAUNCHER_PROGRAM))
    return "\n".join([
        '<?xml version="1.0" encoding="UTF-8"?>',
        "<!-- A custom action for Thunar: add this <action> to ~/.config/Thunar/uca.xml. -->",
        "<actions>",
        "<action>",
        f"  <icon>{ICON}</icon>",
        f"  <name>{PRODUCT}</name>",
        "  <unique-id>qvtarken-shellmenu</unique-id>",
        f"  <command>{escape(program)} %F</command>",
        "  <patterns>*</patterns>",
        "  <directories/><audio-files/><image-files/><other-files/><text-files/><video-files/>",
        "</action>",
        "</actions>",
        "",
    ])


def main():
    table, share, bin_folder = sys.argv[1:4]
    rows = read_table(table)
    files = {
        "mime/packages/qvtarken.xml": (mime_package(rows), 0o644),
        f"applications/{CONSOLE}.desktop": (console_entry(bin_folder), 0o644),
        f"applications/{LAUNCHER}.desktop": (launcher_entry(rows, bin_folder), 0o644),
        f"file-manager/actions/{LAUNCHER}.desktop": (file_manager_action(bin_folder), 0o644),
        f"kio/servicemenus/{LAUNCHER}.desktop": (kde_service_menu(bin_folder), 0o644),
        f"nautilus/scripts/{PRODUCT}": (nautilus_script(bin_folder), 0o755),
        "qvtarken/thunar-uca.xml": (thunar_action(bin_folder), 0o644),
    }
    for relative, (text, mode) in files.items():
        path = os.path.join(share, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
        os.chmod(path, mode)
    # What registering copies into the data folder (the Thunar action is the
    # user's own configuration, not data).
    installed = [r for r in files if not r.startswith("qvtarken/")]
    installed += [f"icons/hicolor/{s}x{s}/mimetypes/{ICON}.png" for s in ICON_SIZES]
    with open(os.path.join(share, "qvtarken", "desktop-files"), "w", encoding="utf-8") as out:
        out.write("".join(line + "\n" for line in installed))


main()
