// Key and value names. Names compare without regard to case through one
// folded form (Unicode simple upper case, code point by code point), which the
// stores index and sort by; the spelling a key was created with is kept beside
// it for listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/RegistryTypes.h"

namespace Qvt::Registry {

// The folded form of a UTF-8 name, and its length in UTF-16 code units.
// False for text that is not UTF-8 or holds a NUL.
bool FoldName(std::string_view name, std::string& folded, uint32_t& utf16Length);

// True for UTF-8 text without a NUL: what names and stored texts must be.
bool IsUtf8Text(std::string_view text);

// A value name: any text (empty is the default value) up to
// kMaxValueNameLength. BadName otherwise.
ERegStatus FoldValueName(std::string_view name, std::string& folded);

struct SRegPathPart {
    std::string_view name; // as given, pointing into the path
    std::string folded;
};

// Splits a backslash-separated path relative to some key into its keys. An
// empty path has none. An empty component, a name over kMaxKeyNameLength or
// more than kMaxKeyDepth components give BadName.
ERegStatus SplitKeyPath(std::string_view path, std::vector<SRegPathPart>& parts);

} // namespace Qvt::Registry
