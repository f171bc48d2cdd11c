// Where a member of an archive is extracted to. A member's name is a
// Windows-form relative path in code page 936, as the builder stored it (the
// system's own begin with ".\"); in a damaged or hostile archive it can be
// any bytes. Every file and folder the extractor makes is named through
// MapMemberPath, which takes a name only when it stays below the target
// folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Base/ErrorState.h"

namespace Qvt {

// The Linux path (UTF-8) of `memberName` below `targetFolder` (a Windows
// path in code page 936, as the system stores paths).
//
// The name is decoded first (a second byte can be 0x5C), then split at
// each backslash and slash; "." and empty names are dropped. Refused with -99938: a leading
// separator (a root or \\server), any ':' (drive letters, streams), a ".."
// name, a name ending in a dot or a space (which Windows would change), a
// control character, and a name with nothing left after dropping.
// Undecodable bytes are {-99994, 1113}. The rest resolves below the target
// by the path rules of the platform layer (HostPathFromWindows: an existing
// entry that differs only in ASCII case is taken, and its refusals of
// names hold), and the result is checked again to lie below the target
// (-99938 otherwise). Looks at the disk but changes nothing; `hostPath` is
// empty on failure.
CErrorState MapMemberPath(std::string_view targetFolder, std::string_view memberName, std::string& hostPath);

// The names (UTF-8) `memberName` keeps below the target, checked as
// MapMemberPath checks them before it looks at the disk, with the same
// refusals (a name holding * ? " < > | is refused with 123 by the path
// rules); `names` is empty on failure. Resolving them below the target as
// found on the disk is the target folder's part (CTargetFolder::Resolve).
CErrorState MemberNames(std::string_view memberName, std::vector<std::string>& names);

} // namespace Qvt
