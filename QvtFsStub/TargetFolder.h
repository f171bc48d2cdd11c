// The folder an extraction writes into, held open for the whole run. Every
// file and folder the extractor makes or changes is reached from it one name
// at a time, without following a symbolic link: a link already inside the
// target (to a folder or a file) never leads a member outside it. Names are
// host paths relative to the target, their components separated by '/', as
// MapMemberPath's results are below the target.
#pragma once

#include <string>
#include <string_view>

#include "Base/ErrorState.h"
#include "Platform/Posix/UniqueFd.h"

namespace Qvt {

// What the target answers for a name that is, or passes, a symbolic link.
inline constexpr CErrorState kTargetLinkRefused{eQvtError_HeaderMalformed};

// What a name inside the target is.
enum class EEntryKind { Missing, File, Folder, Other };

class CTargetFolder {
public:
    // Opens the folder `hostPath` (links in the path the user chose are
    // followed). -99993 with the system error when it does not open.
    CErrorState Open(const std::string& hostPath);
    const std::string& Path() const { return mPath; }

    // The folder that holds `relative`'s last name, opened; with `create`,
    // missing folders on the way are made. -99938 when a name on the way is
    // a symbolic link; -99993 with the system error when a folder is missing
    // (without `create`) or cannot be made or opened.
    CErrorState OpenParent(std::string_view relative, bool create, Posix::CUniqueFd& parent) const;

    // What `relative` names; Missing also when a folder on the way is
    // missing. -99938 when it or a name on the way is a symbolic link.
    CErrorState Lookup(std::string_view relative, EEntryKind& kind) const;

    // Makes the folder `relative` and any missing folders above it.
    // -99938 for a link on the way or at its place; -99993 with the system
    // error when a folder cannot be made (also when a file holds its name).
    CErrorState MakeFolders(std::string_view relative) const;

    // Creates the file `relative` for writing (an existing file is cut to
    // nothing); its folder must exist. -99938 when it or a name on the way
    // is a symbolic link, -99993 with the system error when it cannot be
    // created.
    CErrorState CreateFile(std::string_view relative, Posix::CUniqueFd& file) const;

private:
    Posix::CUniqueFd mFolder;
    std::string mPath;
};

// The last name of `relative` (all of it when it has no '/').
std::string_view LastName(std::string_view relative);

} // namespace Qvt
