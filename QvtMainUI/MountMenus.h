// The device commands' dynamic menu entries: the mount submenus of the
// device menus and of the image menu, and the entries of the tray's device
// submenus. Each carries a TMountDataClass as its QAction data (freed with
// the entry); the form runs the entry by its kind on the device node of the
// data's drive letter, and does nothing when no node has that letter any
// more.
#pragma once

#include <QMetaType>
#include <QString>

#include <string>

class QAction;

namespace Qvt {

struct TMountDataClass {
    char driveLetter = 0;
    std::string imagePath; // UTF-8; empty unless the entry mounts a given image
};

// What an entry does (TfrmMainUI::RunDeviceEntry).
enum class EDeviceEntry {
    Mount,          // the data's image on the unit
    Browse,         // an image the open dialog gives, on the unit
    Unmount,
    Eject,
    Load,
    MakeImage,      // a CD image of the drive's disc
    ShellProperty,  // the drive's property sheet
    SystemProperty, // the system's properties of the drive
    Explorer,       // the file manager on the drive
};

// The entry's data; an empty one (letter 0) for an entry without.
TMountDataClass MountDataOf(const QAction* entry);

// A caption shown as it stands: '&' makes no mnemonic.
QString PlainMenuCaption(const QString& caption);

} // namespace Qvt

Q_DECLARE_METATYPE(Qvt::TMountDataClass)
