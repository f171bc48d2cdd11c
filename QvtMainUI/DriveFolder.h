// A drive's files as the console opens them in the desktop's file manager
// ("资源管理器(&E)", from the menus and from the tray), as the shell's open
// of a drive's root did. A disk that holds no file system the drive's
// folder can read (made with "其它文件系统(不自动格式化)", or whose first
// sectors were overwritten) has no folder: the user is told so in the
// system's words and offered to format it FAT with the system's own
// formatter, written through the drive's volume file, after which its
// folder opens; the log says why the folder was absent.
#pragma once

#include <string>

#include "Base/ErrorState.h"

class QWidget;

namespace Qvt {

// The question (the drive's letter follows "驱动器 "), the answer to a
// format that went through, and the first line of one that failed (the
// error's text follows).
inline constexpr char kUnformattedQuestion[] = "驱动器 %c 中的磁盘未被格式化。\n想现在格式化吗?";
inline constexpr char kFormattedText[] = "格式化完毕。";
inline constexpr char kFormatFailedText[] = "无法完成格式化。";

// Whether drive `letter` holds a disk of no file system the folder can
// read: the system finds no file system on it and its folder is absent.
bool HoldsUnformattedDisk(char letter);

// Formats the disk in drive `letter` FAT through its volume file, over its
// whole size: FAT12 or FAT16 up to 2046 MB, FAT32 up to 4095 MB (larger
// disks: -99975), labelled "Qvtarken". The volume file's errors: {-99993,
// the Win32 error} when it cannot be opened for writing (a read-only
// medium, files of the drive open).
CErrorState FormatDrive(char letter);

// Opens the root `rootPath` ("X:\") in the file manager; an unformatted
// disk is asked about first (message boxes over `owner`).
void OpenDriveFolder(QWidget* owner, const std::string& rootPath);

} // namespace Qvt
