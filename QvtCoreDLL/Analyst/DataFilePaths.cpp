#include "QvtCoreDLL/Analyst/DataFilePaths.h"

#include <exception>
#include <vector>

#include "Platform/Registry/RegName.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/TextErrors.h"
#include "Platform/Text/WindowsPath.h"
#include "Shared/Image/QvtDeviceMountInfo.h"

namespace Qvt {
namespace {

// A full Windows path (UTF-8) taken apart: "D:" or "\\server\share", and the
// names below it.
struct SFullPath {
    std::string root;
    std::vector<std::string> names;
};

// `full` is a full path as FullWindowsPath writes it: the root, then each
// name after one backslash.
SFullPath SplitFullPath(std::string_view full)
{
    SFullPath path;
    size_t rootEnd = 2; // "D:"
    if (full.starts_with("\\\\")) {
        const size_t server = full.find('\\', 2);
        rootEnd = server == std::string_view::npos ? full.size() : full.find('\\', server + 1);
        if (rootEnd == std::string_view::npos)
            rootEnd = full.size();
    }
    path.root = full.substr(0, rootEnd);
    size_t start = rootEnd + 1;
    while (start < full.size()) {
        size_t end = full.find('\\', start);
        if (end == std::string_view::npos)
            end = full.size();
        if (end > start)
            path.names.emplace_back(full.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// The full form of a stored path, decoded to UTF-8.
CErrorState FullPathUtf8(std::string_view storedPath, std::string& full)
{
    std::string fullStored;
    const CErrorState error = Text::FullWindowsPath(storedPath, fullStored);
    return error.IsError() ? error : Text::Utf8FromCp936(fullStored, full);
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool SameName(std::string_view a, std::string_view b)
{
    std::string foldedA;
    std::string foldedB;
    uint32_t length = 0;
    return Registry::FoldName(a, foldedA, length) && Registry::FoldName(b, foldedB, length) && foldedA == foldedB;
}

// The control file's folder as a full path, and its root.
CErrorState ControlFileFolder(std::string_view controlFilePath, SFullPath& folder)
{
    std::string full;
    const CErrorState error = FullPathUtf8(controlFilePath, full);
    if (error.IsError())
        return error;
    folder = SplitFullPath(full);
    if (!folder.names.empty())
        folder.names.pop_back(); // the control file's own name
    return {};
}

// "D:\img\": the folder's full path ending in a backslash, to put a name
// after.
std::string FolderPrefix(const SFullPath& folder)
{
    std::string prefix = folder.root + '\\';
    for (const std::string& name : folder.names)
        prefix.append(name).append("\\");
    return prefix;
}

// The name (UTF-8) made absolute against the folder, still to be normalised.
std::string AnchoredName(const SFullPath& folder, std::string_view name)
{
    const bool driveForm = name.size() >= 2 && name[1] == ':';
    if (name.starts_with("\\??\\") || (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) ||
        (driveForm && name.size() > 2 && IsSeparator(name[2])))
        return std::string(name); // already absolute
    if (driveForm) {
        // "X:name": relative to the folder when it lies on drive X, else to
        // X's root (no per-drive current folder is consulted).
        if (SameName(name.substr(0, 2), folder.root))
            return FolderPrefix(folder) + std::string(name.substr(2));
        return std::string(name.substr(0, 2)) + "\\" + std::string(name.substr(2));
    }
    if (!name.empty() && IsSeparator(name[0]))
        return folder.root + std::string(name); // rooted: the control file's drive or share
    return FolderPrefix(folder) + std::string(name);
}

CErrorState AbsoluteUtf8(const SFullPath& folder, std::string_view name, std::string& full)
{
    std::string nameUtf8; // decoded before looking at separators: second bytes may be 0x5C
    CErrorState error = Text::Utf8FromCp936(name, nameUtf8);
    if (error.IsError())
        return error;
    if (nameUtf8.empty())
        return CErrorState(eQvtError_StringOperation, Text::ERROR_INVALID_NAME);
    std::string anchored;
    error = Text::Cp936FromUtf8(AnchoredName(folder, nameUtf8), anchored);
    return error.IsError() ? error : FullPathUtf8(anchored, full);
}

// Runs a conversion so that running out of memory is an error pair.
template <typename Conversion>
CErrorState Guarded(Conversion conversion)
{
    try {
        return conversion();
    } catch (const std::exception&) {
        return CErrorState(eQvtError_OutOfMemory);
    }
}

template <typename Convert>
CErrorState ConvertDataFiles(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo, Convert convert)
{
    CErrorState error = mountInfo.SetControlFilePath(controlFilePath);
    if (error.IsError() || mountInfo.IsMemDiskImageType())
        return error;
    auto* fileDevice = dynamic_cast<CQvtFileDeviceMountInfo*>(&mountInfo);
    if (fileDevice == nullptr)
        return {}; // a bare device record has no data files
    CQvtFileInfoSet& files = fileDevice->FileInfoSet();
    for (uint32_t i = 0; i < files.FileInfoCount(); ++i) {
        CQvtFileInfo& file = files.GetFileInfo(i);
        std::string path;
        error = Guarded([&] { return convert(controlFilePath, file.Path(), path); });
        if (error.IsError())
            return error;
        if (error = file.SetPath(path.c_str()); error.IsError())
            return error;
    }
    return {};
}

} // namespace

CErrorState AbsoluteDataFilePath(std::string_view controlFilePath, std::string_view name, std::string& path)
{
    path.clear();
    return Guarded([&] {
        SFullPath folder;
        std::string full;
        CErrorState error = ControlFileFolder(controlFilePath, folder);
        if (error.IsntError())
            error = AbsoluteUtf8(folder, name, full);
        if (error.IsntError())
            error = Text::Cp936FromUtf8(full, path);
        return error;
    });
}

CErrorState RelativeDataFilePath(std::string_view controlFilePath, std::string_view name, std::string& path)
{
    path.clear();
    return Guarded([&] {
        SFullPath folder;
        std::string full;
        CErrorState error = ControlFileFolder(controlFilePath, folder);
        if (error.IsntError())
            error = AbsoluteUtf8(folder, name, full);
        if (error.IsError())
            return error;
        const SFullPath file = SplitFullPath(full);
        if (!SameName(file.root, folder.root))
            return Text::Cp936FromUtf8(full, path); // another drive: stays absolute

        size_t common = 0;
        while (common < folder.names.size() && common < file.names.size() &&
               SameName(folder.names[common], file.names[common]))
            ++common;
        std::string relative;
        for (size_t up = common; up < folder.names.size(); ++up)
            relative += "..\\";
        for (size_t i = common; i < file.names.size(); ++i) {
            relative += file.names[i];
            relative += '\\';
        }
        if (relative.empty())
            relative.push_back('.'); // the folder itself
        else
            relative.pop_back();
        return Text::Cp936FromUtf8(relative, path);
    });
}

CErrorState MakeDataFilePathsAbsolute(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo)
{
    return ConvertDataFiles(controlFilePath, mountInfo, AbsoluteDataFilePath);
}

CErrorState MakeDataFilePathsRelative(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo)
{
    return ConvertDataFiles(controlFilePath, mountInfo, RelativeDataFilePath);
}

} // namespace Qvt
