#include "QvtTools/ToolCommandLine.h"

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/FileApi.h"

namespace Qvt::Tools {
namespace {

bool IsWindowsForm(const std::string& argument)
{
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return (argument.size() >= 2 && isLetter(argument[0]) && argument[1] == ':') || argument.starts_with("\\\\");
}

// The argument after argument 0 numbered `index` (1 is the first), or null.
const std::string* Argument(const Arguments& arguments, size_t index)
{
    return index < arguments.size() ? &arguments[index] : nullptr;
}

} // namespace

std::string ExistingFilePath(const std::string& argument)
{
    if (argument.empty())
        return {};
    std::string path;
    if (IsWindowsForm(argument)) {
        std::string typed;
        if (Text::Cp936FromUtf8(argument, typed).IsError() || Text::FullWindowsPath(typed, path).IsError())
            return {};
    } else if (Text::WindowsPathFromHost(argument, path).IsError()) {
        return {};
    }
    const Win32::DWORD attributes = Win32::GetFileAttributesA(path.c_str());
    const Win32::DWORD notAFile = Win32::FILE_ATTRIBUTE_DIRECTORY | Win32::FILE_ATTRIBUTE_DEVICE;
    if (attributes == Win32::INVALID_FILE_ATTRIBUTES || (attributes & notAFile) != 0)
        return {};
    return path;
}

bool ImageBuilderAddsToDatabase(const Arguments& arguments)
{
    const std::string* second = Argument(arguments, 2);
    if (second == nullptr)
        return false;
    std::string upper = *second;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper == "/ADD2DB";
}

std::string ImageDoctorPath(const Arguments& arguments)
{
    const std::string* second = Argument(arguments, 2);
    return second != nullptr ? ExistingFilePath(*second) : std::string();
}

std::string ImageWiperPath(const Arguments& arguments)
{
    return Argument(arguments, 2) != nullptr ? ExistingFilePath(arguments[1]) : std::string();
}

} // namespace Qvt::Tools
