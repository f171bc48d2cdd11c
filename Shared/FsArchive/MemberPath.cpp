#include "Shared/FsArchive/MemberPath.h"

#include <algorithm>
#include <exception>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt {
namespace {

constexpr CErrorState kRefused{eQvtError_HeaderMalformed};
// The path rules' refusal of a name no Windows path may hold.
constexpr CErrorState kInvalidName{eQvtError_StringOperation, 123};

// Whether the path rules take a name RelativeNames kept (it refused the
// other characters they refuse).
constexpr bool IsValidName(std::string_view name)
{
    return name.find_first_of("*?\"<>|") == std::string_view::npos;
}

constexpr bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

constexpr bool IsRefusedCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return c == ':' || byte < 0x20 || byte == 0x7F;
}

// The names of `name` (UTF-8) kept below the target, joined by '\'; empty
// when the name is refused.
std::string RelativeNames(std::string_view name)
{
    if (name.empty() || IsSeparator(name[0]))
        return {};
    for (char c : name) {
        if (IsRefusedCharacter(c))
            return {};
    }
    std::string relative;
    while (!name.empty()) {
        size_t end = 0;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(0, end);
        name.remove_prefix(end < name.size() ? end + 1 : end);
        if (part.empty() || part == ".")
            continue;
        // Windows drops a name's trailing dots and spaces, so such a name
        // would not be the one stored ("..." would be the folder itself).
        if (part == ".." || part.back() == '.' || part.back() == ' ')
            return {};
        if (!relative.empty())
            relative += '\\';
        relative += part;
    }
    return relative;
}

// True when `path` names something strictly below the folder `folder` (both
// Linux paths in normal form).
bool LiesBelow(std::string_view folder, std::string_view path)
{
    if (path.size() <= folder.size() || !path.starts_with(folder))
        return false;
    return folder == "/" || path[folder.size()] == '/';
}

CErrorState Map(std::string_view targetFolder, std::string_view memberName, std::string& hostPath)
{
    // Decoded before splitting: many second bytes are 0x5C.
    std::string name;
    if (CErrorState error = Text::Utf8FromCp936(memberName, name); error.IsError())
        return error;
    const std::string relative = RelativeNames(name);
    if (relative.empty())
        return kRefused;

    std::string windowsPath(targetFolder);
    std::string relativeCp936;
    if (CErrorState error = Text::Cp936FromUtf8(relative, relativeCp936); error.IsError())
        return error;
    windowsPath += '\\';
    windowsPath += relativeCp936;

    std::string target;
    if (CErrorState error = Text::HostPathFromWindows(targetFolder, target); error.IsError())
        return error;
    if (CErrorState error = Text::HostPathFromWindows(windowsPath, hostPath); error.IsError())
        return error;
    // A target such as "Z:" (the current folder of a drive) is not the
    // folder that "Z:\name" lies in.
    if (!LiesBelow(target, hostPath))
        return kRefused;
    return {};
}

CErrorState Names(std::string_view memberName, std::vector<std::string>& names)
{
    std::string name;
    if (CErrorState error = Text::Utf8FromCp936(memberName, name); error.IsError())
        return error;
    const std::string relative = RelativeNames(name);
    if (relative.empty())
        return kRefused;
    // The path the mapping looks up is this one in code page 936.
    std::string relativeCp936;
    if (CErrorState error = Text::Cp936FromUtf8(relative, relativeCp936); error.IsError())
        return error;
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('\\', start), relative.size());
        const std::string_view part = std::string_view(relative).substr(start, end - start);
        if (!IsValidName(part))
            return kInvalidName;
        names.emplace_back(part);
        start = end + 1;
    }
    return {};
}

} // namespace

CErrorState MemberNames(std::string_view memberName, std::vector<std::string>& names)
{
    names.clear();
    CErrorState error;
    try {
        error = Names(memberName, names);
    } catch (const std::exception&) {
        error = CErrorState(eQvtError_OutOfMemory);
    }
    if (error.IsError())
        names.clear();
    return error;
}

CErrorState MapMemberPath(std::string_view targetFolder, std::string_view memberName, std::string& hostPath)
{
    CErrorState error;
    try {
        error = Map(targetFolder, memberName, hostPath);
    } catch (const std::exception&) {
        error = CErrorState(eQvtError_OutOfMemory);
    }
    if (error.IsError())
        hostPath.clear();
    return error;
}

} // namespace Qvt
