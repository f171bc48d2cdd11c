#include "QvtCoreDLL/Doctor/FileReplacement.h"

#include <string>
#include <string_view>

#include "Base/Cp936Bytes.h"
#include "Base/LastError.h"
#include "Platform/Win32/FileApi.h"
#include "Shared/Common/QvtFile.h"

namespace Qvt::Core {
namespace {

// The check's answer for `step`; 0 without a check.
uint32_t InjectedFailure(const ReplaceStepCheck& beforeStep, EReplaceStep step)
{
    return beforeStep ? beforeStep(step) : 0;
}

CErrorState Failure(uint32_t systemError)
{
    return CErrorState(eQvtError_InvalidArgument, systemError);
}

CErrorState Failure(const CErrorState& cause)
{
    return Failure(cause.SystemError());
}

// The folder part of a stored path, without its last separator: "." for a
// bare name. The text is walked by characters, since a trail byte may be a
// backslash.
std::string FolderOf(std::string_view path)
{
    size_t separator = std::string_view::npos;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<uint8_t>(path[i]);
        if (Text::IsCp936LeadByte(byte) && i + 1 < path.size() &&
            Text::IsCp936TrailByte(static_cast<uint8_t>(path[i + 1])))
            ++i;
        else if (byte == '\\' || byte == '/')
            separator = i;
    }
    if (separator == std::string_view::npos)
        return ".";
    // A root keeps its separator: "Z:\" or "\".
    const bool root = separator == 0 || (separator == 2 && path[1] == ':');
    return std::string(path.substr(0, root ? separator + 1 : separator));
}

// Steps 2 to 5 on the temporary file that step 1 made.
CErrorState WriteAndReplace(const char* path, const char* temporary, const FileContentWriter& write,
                            const ReplaceStepCheck& beforeStep)
{
    {
        CFile file;
        if (file.IsError())
            return Failure(file);
        if (CErrorState error = file.Open(temporary, CFILE_EXCLUSIVE); error.IsError())
            return Failure(error);
        if (uint32_t injected = InjectedFailure(beforeStep, EReplaceStep::Write))
            return Failure(injected);
        if (CErrorState error = write(file); error.IsError())
            return Failure(error);
        if (uint32_t injected = InjectedFailure(beforeStep, EReplaceStep::Flush))
            return Failure(injected);
        if (CErrorState error = file.Flush(); error.IsError())
            return Failure(error);
        if (CErrorState error = file.Close(); error.IsError())
            return Failure(error);
    }
    // A new file keeps the rights its folder gives; a replacement takes the
    // old file's, so that a rewrite changes nobody's access to it.
    if (uint32_t injected = InjectedFailure(beforeStep, EReplaceStep::CopySecurity))
        return Failure(injected);
    if (Win32::GetFileAttributesA(path) != Win32::INVALID_FILE_ATTRIBUTES &&
        !Win32::CopyFileSecurityA(path, temporary))
        return Failure(Win32::GetLastError());
    if (uint32_t injected = InjectedFailure(beforeStep, EReplaceStep::Replace))
        return Failure(injected);
    if (!Win32::MoveFileExA(temporary, path, Win32::MOVEFILE_REPLACE_EXISTING | Win32::MOVEFILE_WRITE_THROUGH))
        return Failure(Win32::GetLastError());
    return {};
}

} // namespace

CErrorState WriteFileByReplacing(const char* path, const FileContentWriter& write, const ReplaceStepCheck& beforeStep)
{
    if (uint32_t injected = InjectedFailure(beforeStep, EReplaceStep::CreateTemporary))
        return Failure(injected);
    char temporary[Win32::MAX_PATH];
    if (Win32::GetTempFileNameA(FolderOf(path).c_str(), "qvt", 0, temporary) == 0)
        return Failure(Win32::GetLastError());
    const CErrorState error = WriteAndReplace(path, temporary, write, beforeStep);
    if (error.IsError())
        (void)Win32::DeleteFileA(temporary);
    return error;
}

} // namespace Qvt::Core
