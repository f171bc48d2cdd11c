/*
 * Writes one error line to the system log: the operation, the stored path as the user would find
 * it on Linux, and the text of the error code and system reason.
 */
#include "Shared/Common/FailureLog.h"

#include <string>

#include "Base/SystemErrorText.h"
#include "Platform/Log/SystemLog.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"

namespace Qvt {

void LogFileFailure(const char* operation, const char* storedPath, const CErrorState& why)
{
    std::string shown;
    // A path with no Linux form is logged as its code-page-936 text turned into UTF-8 for display.
    if (Text::HostPathFromWindows(storedPath, shown).IsError())
        IgnoreError(Text::Utf8FromCp936ForDisplay(storedPath, shown), "only logged; it fails only when memory runs out");
    Log::LogLine(Log::ELevel::Error, "%s %s: %s", operation, shown.c_str(),
                 ErrorPairLogText(why.ErrorCode(), why.SystemError()).c_str());
}

} // namespace Qvt
