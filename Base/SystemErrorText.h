// The system's own text for the reason an error pair carries in its second
// word (the Win32 error of a failed call), as the platform's message boxes
// showed it in Chinese, and the text of a whole pair as the system's boxes
// and logs show it: the code table's text, then the system's reason.
#pragma once

#include <cstdint>
#include <string>

namespace Qvt {

// The text of Win32 error `error` (UTF-8), e.g. "拒绝访问。" for 5; a number
// without a text of its own is named by its value ("系统错误 1234", an NT
// status in hexadecimal). 0 has no reason: empty.
std::string SystemErrorText(uint32_t error);

// The code table's text of `code`, and on a line of its own the system's
// text of `systemError` when there is one; a public-key library's answer
// (-99500) is the library's to tell and stays out.
std::string ErrorPairText(int32_t code, uint32_t systemError);

// The same on one line ("打开文件失败: 拒绝访问。"), and for a log with the
// pair's numbers after it ("打开文件失败: 拒绝访问。 (-99993, 5)").
std::string ErrorPairLine(int32_t code, uint32_t systemError);
std::string ErrorPairLogText(int32_t code, uint32_t systemError);

} // namespace Qvt
