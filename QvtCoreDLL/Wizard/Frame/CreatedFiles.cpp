/*
 * Claims the files a creator run writes, undoes those claims, and checks and fills the caller's
 * path buffer. ClaimNewFiles records each name in createdFiles as soon as it exists.
 * DeleteCreatedFiles later deletes that list in reverse order when the wizard closes unfinished.
 * AcceptPathBuffer runs before the wizard and CopyPathOut after a successful run, both against the
 * same buffer size.
 */
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/LastError.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Win32/FileApi.h"
#include "Platform/Win32/Handles.h"
#include "Platform/Win32/ShareAccess.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

// Creates or empties one file, as `disposition` says, and closes it again.
CErrorState MakeEmptyFile(const std::string& name, Win32::DWORD disposition)
{
    std::string stored;
    if (const CErrorState converted = Text::Cp936FromUtf8(name, stored); converted.IsError())
        return converted;
    // Share mode 0 and write access: the file is opened only to create or truncate it, then closed
    // at once.
    const Win32::HANDLE file = Win32::CreateFileA(stored.c_str(), Win32::GENERIC_WRITE, 0, nullptr, disposition,
                                                  Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == Win32::INVALID_HANDLE_VALUE)
        return {eQvtError_FileOpen, Win32::GetLastError()};
    Win32::CloseHandle(file);
    return {};
}

} // namespace

CErrorState ClaimNewFiles(WizardContext& context, std::span<const std::string> names)
{
    // Pointers into names, valid only while the span's strings live during this call.
    std::vector<const std::string*> consented;
    for (const std::string& name : names) {
        const auto& consent = context.replaceConsent;
        // Consent matches on the exact UTF-8 string, so another spelling of the same path is not
        // treated as consented.
        if (std::find(consent.begin(), consent.end(), name) != consent.end()) {
            consented.push_back(&name);
            continue;
        }
        if (const CErrorState made = MakeEmptyFile(name, Win32::CREATE_NEW); made.IsError())
            return made;
        // Each name is recorded right after it is made, so a later failure still leaves it for
        // DeleteCreatedFiles.
        context.createdFiles.push_back(name);
    }
    // Consented files are emptied only after every new name was created, so a failing new claim
    // leaves the user's existing files whole.
    for (const std::string* name : consented) {
        if (const CErrorState emptied = MakeEmptyFile(*name, Win32::CREATE_ALWAYS); emptied.IsError())
            return emptied;
        context.createdFiles.push_back(*name);
    }
    return {};
}

void DeleteCreatedFiles(WizardContext& context)
{
    // Reverse order deletes the newest claim first.
    for (auto name = context.createdFiles.rbegin(); name != context.createdFiles.rend(); ++name) {
        std::string stored;
        if (Text::Cp936FromUtf8(*name, stored).IsntError())
            (void)Win32::DeleteFileA(stored.c_str());
    }
    context.createdFiles.clear();
}

CErrorState AcceptPathBuffer(WizardContext& context, const char* buffer, uint32_t bufferSize)
{
    if (buffer == nullptr || bufferSize == 0)
        return {eQvtError_InvalidArgument, 0};
    // Example: a 260-byte buffer allows a 259-byte path plus its zero.
    context.maxControlPathBytes = bufferSize - 1;
    return {};
}

CErrorState CopyPathOut(const WizardContext& context, char* buffer, uint32_t bufferSize)
{
    if (buffer == nullptr || bufferSize == 0)
        return {eQvtError_InvalidArgument, 0};
    // Zeroed before any check, so every failure below leaves an all-zero buffer.
    std::memset(buffer, 0, bufferSize);
    std::string stored;
    if (const CErrorState converted = Text::Cp936FromUtf8(context.controlFileName, stored); converted.IsError())
        return converted;
    // A path exactly bufferSize bytes long fails, because it leaves no room for the zero.
    if (stored.size() >= bufferSize)
        return {eQvtError_BufferTooSmall, 0};
    std::memcpy(buffer, stored.c_str(), stored.size() + 1);
    return {};
}

} // namespace Qvt
