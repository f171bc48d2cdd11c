/*
 * Converts paths between the Linux form the pages show and the Windows form the context and images
 * keep, and takes Linux and Windows paths apart. The Linux-to-Windows conversion goes through the
 * code page 936 stored form first and derives the UTF-8 text from it, so a path with no code page
 * 936 form has no context form. The reverse conversion runs the same steps backwards.
 */
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt {
namespace {

bool IsAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsWindowsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// "X:\..." or "\\server\...".
bool IsAbsoluteWindowsForm(std::string_view path)
{
    // The UNC case needs a third character that is not a separator, so "\\\\\\x" is rejected.
    return (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsWindowsSeparator(path[2])) ||
           (path.size() >= 3 && path[0] == '\\' && path[1] == '\\' && !IsWindowsSeparator(path[2]));
}

} // namespace

bool ContextPathFromHost(std::string_view hostPath, SContextPath& path)
{
    // Only absolute Linux paths have a Windows form. Relative and empty ones fail before any
    // conversion.
    if (hostPath.empty() || hostPath[0] != '/')
        return false;
    return Text::WindowsPathFromHost(hostPath, path.stored).IsntError() &&
           Text::Utf8FromCp936(path.stored, path.text).IsntError();
}

bool HostPathFromContext(std::string_view contextPath, std::string& hostPath)
{
    std::string stored;
    return Text::Cp936FromUtf8(contextPath, stored).IsntError() &&
           Text::HostPathFromWindows(stored, hostPath).IsntError();
}

bool HostPathFromTyped(std::string_view typed, std::string& hostPath)
{
    // A Linux path is returned unchanged, without checking that it has a Windows form.
    if (!typed.empty() && typed[0] == '/') {
        hostPath = typed;
        return true;
    }
    if (!IsAbsoluteWindowsForm(typed) || !HostPathFromContext(typed, hostPath))
        return false;
    // The conversion drops a trailing separator; a folder stays a folder.
    if (IsWindowsSeparator(typed.back()) && hostPath.back() != '/')
        hostPath += '/';
    return true;
}

std::string_view HostFolderOf(std::string_view hostPath)
{
    const size_t slash = hostPath.rfind('/');
    // Example: "/home/a/b.img" gives "/home/a/". A path with no "/" gives an empty folder.
    return slash == std::string_view::npos ? std::string_view() : hostPath.substr(0, slash + 1);
}

std::string_view HostNameOf(std::string_view hostPath)
{
    return hostPath.substr(HostFolderOf(hostPath).size());
}

std::string_view FileNameOf(std::string_view contextPath)
{
    // Only backslashes separate parts here, because context paths are always in Windows form.
    const size_t slash = contextPath.find_last_of('\\');
    return slash == std::string_view::npos ? contextPath : contextPath.substr(slash + 1);
}

std::string_view ImageNameOf(std::string_view contextPath)
{
    std::string_view name = FileNameOf(contextPath);
    // Only the last dot is cut: "a.b.QVT" gives "a.b". A name with no dot stays whole, and ".QVT"
    // gives an empty name.
    if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    return name;
}

std::string WithTrailingSlash(std::string_view folder)
{
    std::string text(folder);
    // An empty folder becomes "/".
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

EPathKind HostPathKind(ISystemInfo& system, std::string_view hostPath)
{
    SContextPath path;
    return ContextPathFromHost(hostPath, path) ? system.PathKind(path.text) : EPathKind::Other;
}

} // namespace Qvt
