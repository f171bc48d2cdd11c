// How a failure inside the shell extension's COM methods reaches the shell:
// a class-library exception with its text, any other with "未知错误", as
// error info whose source is the class's ProgID, and DISP_E_EXCEPTION.
#pragma once

#include <string>

#include "Platform/Com/ComTypes.h"
#include "Platform/Ui/UiExceptions.h"

namespace Qvt {

// Sets the thread's error info: source the ProgID, `text`, `iid`.
Win32::HRESULT ReportShellExtException(const std::string& text, Win32::REFGUID iid);

// Runs `call` and answers its result, or the report of what it threw.
template <class Call>
Win32::HRESULT GuardedCall(Win32::REFGUID iid, Call&& call)
{
    try {
        return call();
    } catch (const Ui::Exception& exception) {
        return ReportShellExtException(exception.Message(), iid);
    } catch (...) {
        return ReportShellExtException("未知错误", iid);
    }
}

} // namespace Qvt
