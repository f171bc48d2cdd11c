// The folder an extraction writes into, held open for the whole run. Every
// file and folder the extractor makes or changes is reached from it one name
// at a time, without following a symbolic link: a link already inside the
// target (to a folder or a file) never leads a member outside it. Names are
// host paths relative to the target, their components separated by '/', as
// MapMemberPath's results are below the target.
//
// An extraction makes thousands of entries in a few folders: the target
// keeps the folder the last call reached open, and each folder's listing
// once read (kept current with what it makes), so that neither a walk nor
// a read of the folder comes again for every member.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

    // Creates the file `relative` for writing in one call when no entry
    // holds its name yet. Anything else fails (-99993 with the system error,
    // or as the walk to its folder fails) and changes nothing: a file that
    // exists is left as it is, for the caller to look and ask about.
    CErrorState CreateNewFile(std::string_view relative, Posix::CUniqueFd& file) const;

    // Removes the file `relative` this target created (the run then ends:
    // the folder's listing keeps its name). False when it cannot.
    bool RemoveCreatedFile(std::string_view relative) const;

    // The names `names` (UTF-8, each checked) below the target as the path
    // rules find them, joined by '/' into `relative`: a name that exists as
    // given is taken; otherwise the single entry of its folder that differs
    // from it in ASCII case only, and two or more such entries make it
    // ambiguous ({-99994, 2}); from the first name found neither way (or a
    // folder that cannot be read) the rest is taken as given.
    CErrorState Resolve(const std::vector<std::string>& names, std::string& relative) const;

private:
    // A folder's entries by their names in ASCII upper case.
    using TListing = std::unordered_multimap<std::string, std::string>;

    // The folder that holds `relative`'s last name, as OpenParent without
    // `create` finds it, held by the target until another folder is asked
    // for; -1 with the failure in `error`.
    int HeldParent(std::string_view relative, CErrorState& error) const;
    // The listing of the folder `folder` (relative, "" for the target), read
    // on first use; null when it cannot be read.
    const TListing* Listing(const std::string& folder) const;
    // Notes that the file or folder `relative` was made.
    void NoteMade(std::string_view relative, bool isFolder) const;

    Posix::CUniqueFd mFolder;
    std::string mPath;
    mutable std::string mHeldPath;
    mutable Posix::CUniqueFd mHeld;
    mutable std::unordered_map<std::string, TListing> mListings;
};

// The last name of `relative` (all of it when it has no '/').
std::string_view LastName(std::string_view relative);

} // namespace Qvt
