// The drive map: which Linux folder each drive letter and network share of a
// stored Windows path stands for. One table serves the whole process; its
// default maps Z: to /, so that every absolute Linux path has a Windows form
// (/home/a/x.qvt is Z:\home\a\x.qvt). The registry stand-in fills it from its
// key, so that core and driver host map alike; tests set their own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Base/ErrorState.h"

namespace Qvt::Text {

struct SDriveMapping {
    std::string root;       // "D:" or "\\server\share" (UTF-8)
    std::string hostFolder; // an absolute Linux folder (UTF-8)

    bool operator==(const SDriveMapping&) const = default;
};

// Replaces the table, all or nothing. Roots compare without regard to ASCII
// case and are kept with upper-case letters and backslashes; folders are kept
// in normal form ("." and ".." taken lexically). A root that is neither a
// letter and a colon nor \\server\share, a folder that is not absolute, or a
// root given twice gives -99975 and leaves the table as it was; -99998 when
// memory runs out.
CErrorState SetDriveMap(std::span<const SDriveMapping> mappings);

// Back to the default table, Z: -> /.
void ResetDriveMap();

// The table in force: drive letters from A to Z, then shares in the order
// given. A caller keeps the snapshot for one whole conversion.
std::shared_ptr<const std::vector<SDriveMapping>> DriveMapSnapshot();

// True when the letter (either case) has a folder, as virtual drives skip
// such letters.
bool IsDriveLetterMapped(char letter);

// The folders of the lettered units (their drive views) stand for the
// letters the table does not name: the resolver answers the folder of a
// letter's view while there is one. The Win32 stand-in installs it; such
// letters do not count as mapped.
using DriveViewResolver = bool (*)(char letter, std::string& folder);
void SetDriveViewResolver(DriveViewResolver resolver);
// The view folder of `letter` (upper case), when the table has none.
bool ResolveDriveView(char letter, std::string& folder);

} // namespace Qvt::Text
