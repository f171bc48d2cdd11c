/*
 * Writes service actions to the system log at info level and failures at error level; a failure
 * line carries the program error code with its text.
 */
#include "QvtServiceNT/ServiceLog.h"

#include <string>

#include "Base/ErrorTable.h"
#include "Platform/Log/SystemLog.h"

namespace Qvt {

void LogServiceAction(const char* what)
{
    Log::LogLine(Log::ELevel::Info, "%s", what);
}

void LogServiceFailure(const char* what, const CErrorState& error)
{
    std::string text;
    // Code 0 has no text to look up; the system error is logged in either case.
    if (error.ErrorCode() != 0) {
        char buffer[256];
        ErrorText(error.ErrorCode(), sizeof buffer, buffer);
        text = std::to_string(error.ErrorCode()) + " " + buffer;
    } else {
        text = "no program error";
    }
    Log::LogLine(Log::ELevel::Error, "%s failed: %s, system error %u", what, text.c_str(),
                 static_cast<unsigned>(error.SystemError()));
}

} // namespace Qvt
