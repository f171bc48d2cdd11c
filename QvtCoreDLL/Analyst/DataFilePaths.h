// An image's data-file names in the two forms the system keeps them: the
// control file stores them relative to its own folder, so an image can move
// as one folder; mounting needs them absolute. Names are stored paths (code
// page 936, Windows syntax; either separator is read, backslashes are
// written). The conversion works on the text alone: it looks at no file and
// never changes the current folder, which other threads use.
//
// Failures are the text layer's (-99994 with its reason, Platform/Text), the
// data-file record's (-99975 for a name longer than it holds) and -99998 when
// memory runs out. Nothing is ever cut.
#pragma once

#include <string>
#include <string_view>

#include "Base/ErrorState.h"

namespace Qvt {

class CQvtDeviceMountInfo;

// The full path of data-file name `name` of the control file
// `controlFilePath`: a relative name joined to the control file's folder, a
// rooted name ("\x") taken on the control file's drive or share, "." and ".."
// resolved as a full-path query does. A relative control-file path is taken
// from the current folder, which is read, not changed.
CErrorState AbsoluteDataFilePath(std::string_view controlFilePath, std::string_view name, std::string& path);

// The name as the control file stores it: relative to the control file's
// folder ("data\disk.001", "..\other\disk.001"), or the full path when the
// file lies on another drive or share. Folder names compare without regard
// to case.
CErrorState RelativeDataFilePath(std::string_view controlFilePath, std::string_view name, std::string& path);

// Both set the mount info's control-file path to `controlFilePath`, then
// (unless it is a memory disk, which has no data files) convert each
// data-file name in order. The first failure ends the work; the names before
// it keep their new form.
CErrorState MakeDataFilePathsAbsolute(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo);
CErrorState MakeDataFilePathsRelative(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo);

} // namespace Qvt
