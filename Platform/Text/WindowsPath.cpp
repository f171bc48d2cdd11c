#include "Platform/Text/WindowsPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Text/PathSyntax.h"
#include "Platform/Text/TextErrors.h"

namespace Qvt::Text {
namespace {

using namespace detail;
using CDriveTable = std::vector<SDriveMapping>;

constexpr CErrorState kInvalidName{eQvtError_StringOperation, ERROR_INVALID_NAME};
constexpr CErrorState kPathNotFound{eQvtError_StringOperation, ERROR_PATH_NOT_FOUND};
constexpr CErrorState kBadNetPath{eQvtError_StringOperation, ERROR_BAD_NETPATH};
constexpr CErrorState kAmbiguousName{eQvtError_StringOperation, ERROR_FILE_NOT_FOUND};

// A Windows path taken apart (UTF-8): its root, "D:" or "\\server\share",
// and the names below it with "." and ".." already taken.
struct SWindowsPath {
    std::string root;
    std::vector<std::string> names;
};

std::string JoinWindowsPath(const SWindowsPath& path)
{
    std::string joined = path.root + '\\';
    for (size_t i = 0; i < path.names.size(); ++i) {
        if (i != 0)
            joined += '\\';
        joined += path.names[i];
    }
    return joined;
}

// The folder a root is mapped to, or null.
const std::string* MappedFolder(const CDriveTable& table, std::string_view root)
{
    for (const SDriveMapping& mapping : table) {
        if (EqualIgnoringAsciiCase(mapping.root, root))
            return &mapping.hostFolder;
    }
    return nullptr;
}

bool FolderHolds(std::string_view folder, std::string_view path)
{
    return folder == "/" || path == folder ||
           (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The Windows form of a Linux path in normal form: the root whose folder is
// its longest prefix, then the names below that folder.
CErrorState WindowsFormOf(const CDriveTable& table, std::string_view hostPath, SWindowsPath& out)
{
    const SDriveMapping* best = nullptr;
    for (const SDriveMapping& mapping : table) {
        if (FolderHolds(mapping.hostFolder, hostPath) &&
            (best == nullptr || mapping.hostFolder.size() > best->hostFolder.size()))
            best = &mapping;
    }
    if (best == nullptr)
        return kPathNotFound;
    out.root = best->root;
    out.names.clear();
    const std::string_view below = best->hostFolder == "/" ? hostPath : hostPath.substr(best->hostFolder.size());
    for (std::string_view name : HostPathNames(below)) {
        if (!IsValidWindowsName(name))
            return kInvalidName;
        out.names.emplace_back(name);
    }
    return {};
}

CErrorState CurrentHostFolder(std::string& folder)
{
    std::string buffer(256, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            return kPathNotFound;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    if (buffer.empty() || buffer[0] != '/') // e.g. "(unreachable)/..."
        return kPathNotFound;
    folder = NormalHostPath(buffer);
    return {};
}

CErrorState CurrentWindowsFolder(const CDriveTable& table, SWindowsPath& out)
{
    std::string folder;
    const CErrorState error = CurrentHostFolder(folder);
    return error.IsError() ? error : WindowsFormOf(table, folder, out);
}

// Appends the names of `rest` to `names`, taking "." and ".." as they come.
CErrorState AppendWindowsNames(std::string_view rest, std::vector<std::string>& names)
{
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !IsWindowsSeparator(rest[end]))
            ++end;
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!names.empty())
                names.pop_back();
            continue;
        }
        if (!IsValidWindowsName(name))
            return kInvalidName;
        names.emplace_back(name);
    }
    return {};
}

// "server\share\rest" (what follows \\ or \??\UNC\): the share root, and the
// rest of the path in `rest`.
CErrorState ParseShare(std::string_view path, std::string& root, std::string_view& rest)
{
    std::string_view parts[2];
    for (std::string_view& part : parts) {
        size_t end = 0;
        while (end < path.size() && !IsWindowsSeparator(path[end]))
            ++end;
        part = path.substr(0, end);
        path.remove_prefix(end < path.size() ? end + 1 : end);
    }
    const std::string_view server = parts[0];
    const std::string_view share = parts[1];
    if (server == "." || server == "?") // \\.\ and \\?\ name devices, not files
        return kInvalidName;
    if (server.empty() || share.empty())
        return kBadNetPath;
    if (!IsValidWindowsName(server) || !IsValidWindowsName(share))
        return kInvalidName;
    root = std::string("\\\\").append(server).append("\\").append(share);
    rest = path;
    return {};
}

bool StartsWithDrive(std::string_view path)
{
    return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

// Takes a Windows path (UTF-8) apart, resolving it against the current
// folder's Windows form where it is relative, as GetFullPathName does.
CErrorState ParseWindowsPath(const CDriveTable& table, std::string_view path, SWindowsPath& out)
{
    out = {};
    if (path.empty())
        return kInvalidName;
    std::string_view rest;
    if (path.starts_with("\\??\\")) { // the object-manager forms of the same paths
        path.remove_prefix(4);
        if (path.size() >= 4 && EqualIgnoringAsciiCase(path.substr(0, 4), "UNC\\")) {
            const CErrorState error = ParseShare(path.substr(4), out.root, rest);
            if (error.IsError())
                return error;
        } else if (StartsWithDrive(path) && (path.size() == 2 || path[2] == '\\')) {
            out.root = {AsciiUpper(path[0]), ':'};
            rest = path.substr(2);
        } else {
            return kInvalidName;
        }
    } else if (path.size() >= 2 && IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1])) {
        const CErrorState error = ParseShare(path.substr(2), out.root, rest);
        if (error.IsError())
            return error;
    } else if (StartsWithDrive(path)) {
        out.root = {AsciiUpper(path[0]), ':'};
        rest = path.substr(2);
        if (rest.empty() || !IsWindowsSeparator(rest[0])) {
            // Relative to the drive: from the current folder when it lies on
            // that drive, else from the drive's root.
            SWindowsPath current;
            if (CurrentWindowsFolder(table, current).IsntError() && current.root == out.root)
                out = std::move(current);
        }
    } else {
        const CErrorState error = CurrentWindowsFolder(table, out);
        if (error.IsError())
            return error;
        if (IsWindowsSeparator(path[0])) // rooted: the current folder's root
            out.names.clear();
        rest = path;
    }
    return AppendWindowsNames(rest, out.names);
}

// The only place where conversion looks at the disk. Appends the names to a
// mapped folder as Windows would find them: a name that exists as given is
// taken as given; otherwise the single entry of its folder that differs from
// it in ASCII case only is taken, and two or more such entries make the name
// ambiguous. From the first name found neither way (or a folder that cannot be
// read) the rest is appended as given, for the caller's open or create to
// decide.
CErrorState AppendNamesAsFound(std::string& path, const std::vector<std::string>& names)
{
    // A path that exists as given has every name as given: one look at the
    // disk then, not one per name.
    const size_t folderLength = path.size();
    for (const std::string& name : names)
        AppendHostName(path, name);
    if (struct stat status; !names.empty() && ::lstat(path.c_str(), &status) == 0)
        return {};
    path.resize(folderLength);
    bool searching = true;
    for (const std::string& name : names) {
        if (!searching) {
            AppendHostName(path, name);
            continue;
        }
        const std::string folder = path;
        AppendHostName(path, name);
        struct stat status;
        if (::lstat(path.c_str(), &status) == 0)
            continue;
        searching = false;
        if (errno != ENOENT)
            continue;
        DIR* const dir = ::opendir(folder.c_str());
        if (dir == nullptr)
            continue;
        std::string found;
        int matches = 0;
        while (const dirent* entry = ::readdir(dir)) {
            if (EqualIgnoringAsciiCase(entry->d_name, name) && matches++ == 0)
                found = entry->d_name;
        }
        ::closedir(dir);
        if (matches > 1)
            return kAmbiguousName;
        if (matches == 1) {
            path = folder;
            AppendHostName(path, found);
            searching = true;
        }
    }
    return {};
}

CErrorState CopyOut(const CErrorState& result, const std::string& text, std::span<char> out, size_t& length)
{
    length = 0;
    if (result.IsError())
        return result;
    if (text.size() > out.size())
        return kBufferTooSmall;
    std::memcpy(out.data(), text.data(), text.size());
    length = text.size();
    return {};
}

// Runs a conversion so that running out of memory is an error pair.
template <typename Conversion>
CErrorState Guarded(std::string& out, Conversion conversion)
{
    try {
        const CErrorState result = conversion();
        if (result.IsError())
            out.clear();
        return result;
    } catch (const std::exception&) {
        out.clear();
        return CErrorState(eQvtError_OutOfMemory);
    }
}

} // namespace

CErrorState HostPathFromWindows(std::string_view windowsPath, std::string& hostPath)
{
    return Guarded(hostPath, [&]() -> CErrorState {
        std::string utf8; // decoded before splitting: many second bytes are 0x5C
        CErrorState error = Utf8FromCp936(windowsPath, utf8);
        if (error.IsError())
            return error;
        const auto table = DriveMapSnapshot();
        SWindowsPath path;
        error = ParseWindowsPath(*table, utf8, path);
        if (error.IsError())
            return error;
        const std::string* folder = MappedFolder(*table, path.root);
        std::string view;
        if (folder == nullptr && path.root.size() == 2 && ResolveDriveView(AsciiUpper(path.root[0]), view))
            folder = &view;
        if (folder == nullptr)
            return path.root.size() == 2 ? kPathNotFound : kBadNetPath;
        hostPath = *folder;
        return AppendNamesAsFound(hostPath, path.names);
    });
}

CErrorState WindowsPathFromHost(std::string_view hostPath, std::string& windowsPath)
{
    return Guarded(windowsPath, [&]() -> CErrorState {
        if (hostPath.empty())
            return kInvalidName;
        std::string absolute;
        if (hostPath[0] != '/') {
            const CErrorState error = CurrentHostFolder(absolute);
            if (error.IsError())
                return error;
            absolute += '/';
        }
        absolute += hostPath;
        SWindowsPath path;
        const CErrorState error = WindowsFormOf(*DriveMapSnapshot(), NormalHostPath(absolute), path);
        if (error.IsError())
            return error;
        return Cp936FromUtf8(JoinWindowsPath(path), windowsPath);
    });
}

CErrorState FullWindowsPath(std::string_view windowsPath, std::string& fullPath)
{
    return Guarded(fullPath, [&]() -> CErrorState {
        std::string utf8;
        CErrorState error = Utf8FromCp936(windowsPath, utf8);
        if (error.IsError())
            return error;
        SWindowsPath path;
        error = ParseWindowsPath(*DriveMapSnapshot(), utf8, path);
        if (error.IsError())
            return error;
        return Cp936FromUtf8(JoinWindowsPath(path), fullPath);
    });
}

CErrorState HostPathFromWindows(std::string_view windowsPath, std::span<char> hostPath, size_t& length)
{
    std::string path;
    return CopyOut(HostPathFromWindows(windowsPath, path), path, hostPath, length);
}

CErrorState WindowsPathFromHost(std::string_view hostPath, std::span<char> windowsPath, size_t& length)
{
    std::string path;
    return CopyOut(WindowsPathFromHost(hostPath, path), path, windowsPath, length);
}

CErrorState FullWindowsPath(std::string_view windowsPath, std::span<char> fullPath, size_t& length)
{
    std::string path;
    return CopyOut(FullWindowsPath(windowsPath, path), path, fullPath, length);
}

} // namespace Qvt::Text
