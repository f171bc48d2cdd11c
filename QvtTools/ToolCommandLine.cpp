/*
 * Turns the argv a tool program received into what its run needs: whether the builder adds to the
 * database, and the existing regular file that the doctor or the wiper opens on. ExistingFilePath
 * does the work behind both path rules. It reads the argument in Windows or host form, converts it
 * to code page 936, and keeps the path only when the file attributes show something that is
 * neither a folder nor a device.
 */
#include "QvtTools/ToolCommandLine.h"

#include "Platform/Text/Cp936.h"
#include "Platform/Text/TextErrors.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Win32/FileApi.h"

#include <utility>

namespace Qvt::Tools {
namespace {

// A drive letter with a colon, or a leading "\\", marks Windows form; "Z:/root/a.qvt" counts too,
// so forward slashes are allowed after the colon.
bool IsWindowsForm(const std::string& argument)
{
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return (argument.size() >= 2 && isLetter(argument[0]) && argument[1] == ':') || argument.starts_with("\\\\");
}

// The argument after argument 0 numbered `index` (1 is the first), or null.
const std::string* Argument(const Arguments& arguments, size_t index)
{
    // Index 0 is the program itself, so with {"tool", "x"} argument 2 is null.
    return index < arguments.size() ? &arguments[index] : nullptr;
}

// A conversion's failure that only says the path leads nowhere: no file to
// open, as a missing file is none.
bool NamesNoPlace(const CErrorState& error)
{
    // Only the three "leads nowhere" reasons are taken as no file. With them, "Q:\a.qvt" gives the
    // empty path and no error, while a character outside the code page keeps its error.
    if (error.ErrorCode() != eQvtError_StringOperation)
        return false;
    const uint32_t reason = error.SystemError();
    return reason == Text::ERROR_PATH_NOT_FOUND || reason == Text::ERROR_BAD_NETPATH ||
           reason == Text::ERROR_FILE_NOT_FOUND;
}

} // namespace

CErrorState ExistingFilePath(const std::string& argument, CCp936Text& path)
{
    // Cleared first, so every return, error or not, leaves the path empty unless a file was found.
    path = CCp936Text();
    if (argument.empty())
        return {};
    std::string windows;
    CErrorState converted;
    if (IsWindowsForm(argument)) {
        std::string typed;
        converted = Text::Cp936FromUtf8(argument, typed);
        if (converted.IsntError())
            converted = Text::FullWindowsPath(typed, windows);
    } else {
        converted = Text::WindowsPathFromHost(argument, windows);
    }
    if (converted.IsError())
        return NamesNoPlace(converted) ? CErrorState() : converted;
    const Win32::DWORD attributes = Win32::GetFileAttributesA(windows.c_str());
    const Win32::DWORD notAFile = Win32::FILE_ATTRIBUTE_DIRECTORY | Win32::FILE_ATTRIBUTE_DEVICE;
    // A failed lookup, a folder or a device such as /dev/null all leave the path empty.
    if (attributes != Win32::INVALID_FILE_ATTRIBUTES && (attributes & notAFile) == 0)
        path = CCp936Text(std::move(windows));
    return {};
}

bool ImageBuilderAddsToDatabase(const Arguments& arguments)
{
    const std::string* second = Argument(arguments, 2);
    if (second == nullptr)
        return false;
    std::string upper = *second;
    // Only ASCII letters are upper-cased, byte by byte. UTF-8 bytes stay as they are, and "/add2db
    // " with a trailing space does not match.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper == "/ADD2DB";
}

CErrorState ImageDoctorPath(const Arguments& arguments, CCp936Text& path)
{
    path = CCp936Text();
    const std::string* second = Argument(arguments, 2);
    return second != nullptr ? ExistingFilePath(*second, path) : CErrorState();
}

CErrorState ImageWiperPath(const Arguments& arguments, CCp936Text& path)
{
    path = CCp936Text();
    // The test is on argument 2, but the path comes from argument 1.
    return Argument(arguments, 2) != nullptr ? ExistingFilePath(arguments[1], path) : CErrorState();
}

} // namespace Qvt::Tools
