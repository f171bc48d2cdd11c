// Small pieces of path syntax shared by the drive map and the path
// conversions (internal to Platform/Text): what a Windows name may hold, ASCII
// case folding, and lexical normalising of Linux paths. All texts are UTF-8;
// every byte they test is ASCII, which never occurs inside a multi-byte
// character.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Qvt::Text::detail {

constexpr bool IsWindowsSeparator(char c)
{
    return c == '\\' || c == '/';
}

constexpr bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char AsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    }
    return true;
}

// A name a Windows path may hold: not empty, no control character and none
// of \ / : * ? " < > |, which would change its meaning in stored form.
constexpr bool IsValidWindowsName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

// The names of an absolute Linux path, "." and ".." taken lexically (".." at
// the root stays there) and empty names dropped.
inline std::vector<std::string_view> HostPathNames(std::string_view absolutePath)
{
    std::vector<std::string_view> names;
    size_t start = 0;
    while (start <= absolutePath.size()) {
        size_t end = absolutePath.find('/', start);
        if (end == std::string_view::npos)
            end = absolutePath.size();
        const std::string_view name = absolutePath.substr(start, end - start);
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
        } else if (!name.empty() && name != ".") {
            names.push_back(name);
        }
        start = end + 1;
    }
    return names;
}

// Appends a name to a Linux folder path ("/" or a path without a trailing
// slash).
inline void AppendHostName(std::string& path, std::string_view name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

inline std::string NormalHostPath(std::string_view absolutePath)
{
    std::string path = "/";
    for (std::string_view name : HostPathNames(absolutePath))
        AppendHostName(path, name);
    return path;
}

} // namespace Qvt::Text::detail
