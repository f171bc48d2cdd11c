/*
 * Decodes the whole path first and looks for separators only in the UTF-8 text; a failed decode
 * returns an empty name.
 */
#include "Shared/FsArchive/FSDisplayName.h"

#include "Platform/Text/Cp936.h"

namespace Qvt {

std::string FSFileNamePart(std::string_view cp936Path)
{
    std::string utf8;
    if (Text::Utf8FromCp936ForDisplay(cp936Path, utf8).IsError())
        return {};
    const size_t separator = utf8.find_last_of("\\/:");
    return separator == std::string::npos ? utf8 : utf8.substr(separator + 1);
}

} // namespace Qvt
