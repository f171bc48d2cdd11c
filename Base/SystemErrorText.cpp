/*
 * Turns error numbers into the Chinese texts users see. A fixed table gives known Win32 errors
 * their text, and any other number becomes a numbered fallback. ErrorPairText joins the code
 * table's text with that system text. ErrorPairLine and ErrorPairLogText build on it, one
 * replacing the line break and the other appending the raw numbers.
 */
#include "Base/SystemErrorText.h"

#include <cstdio>

#include "Base/ErrorState.h"
#include "Base/ErrorTable.h"
#include "Base/Win32Error.h"

namespace Qvt {
namespace {

using namespace Win32;

// One row: a Win32 error number and its UTF-8 text.
struct SSystemText {
    uint32_t error;
    const char* text;
};

// The reasons the stand-ins answer in, with the texts the system gave them.
constexpr SSystemText kSystemTexts[] = {
    {ERROR_INVALID_FUNCTION, "函数不正确。"},
    {ERROR_FILE_NOT_FOUND, "系统找不到指定的文件。"},
    {ERROR_PATH_NOT_FOUND, "系统找不到指定的路径。"},
    {ERROR_TOO_MANY_OPEN_FILES, "系统无法打开文件。"},
    {ERROR_ACCESS_DENIED, "拒绝访问。"},
    {ERROR_INVALID_HANDLE, "句柄无效。"},
    {ERROR_NOT_ENOUGH_MEMORY, "存储空间不足，无法处理此命令。"},
    {ERROR_INVALID_DATA, "数据无效。"},
    {ERROR_NOT_SAME_DEVICE, "系统无法将文件移到不同的磁盘驱动器。"},
    {ERROR_NO_MORE_FILES, "没有更多文件。"},
    {ERROR_WRITE_PROTECT, "介质受写入保护。"},
    {ERROR_NOT_READY, "设备未就绪。"},
    {ERROR_CRC, "数据错误(循环冗余检查)。"},
    {ERROR_BAD_LENGTH, "程序发出命令，但命令长度不正确。"},
    {ERROR_READ_FAULT, "系统无法从指定的设备上读取。"},
    {ERROR_GEN_FAILURE, "连到系统上的设备没有发挥作用。"},
    {ERROR_SHARING_VIOLATION, "另一个程序正在使用此文件，进程无法访问。"},
    {ERROR_LOCK_VIOLATION, "另一个程序已锁定文件的一部分，进程无法访问。"},
    {ERROR_HANDLE_EOF, "已到文件结尾。"},
    {ERROR_NOT_SUPPORTED, "不支持该请求。"},
    {ERROR_FILE_EXISTS, "文件存在。"},
    {ERROR_INVALID_PARAMETER, "参数错误。"},
    {ERROR_BROKEN_PIPE, "管道已结束。"},
    {ERROR_OPEN_FAILED, "系统无法打开指定的设备或文件。"},
    {ERROR_DISK_FULL, "磁盘空间不足。"},
    {ERROR_CALL_NOT_IMPLEMENTED, "此函数不受此系统支持。"},
    {ERROR_SEM_TIMEOUT, "信号灯超时时间已到。"},
    {ERROR_INSUFFICIENT_BUFFER, "传递给系统调用的数据区域太小。"},
    {ERROR_INVALID_NAME, "文件名、目录名或卷标语法不正确。"},
    {ERROR_MOD_NOT_FOUND, "找不到指定的模块。"},
    {ERROR_PROC_NOT_FOUND, "找不到指定的程序。"},
    {ERROR_NEGATIVE_SEEK, "试图将文件指针移至文件开头之前。"},
    {ERROR_DIR_NOT_EMPTY, "目录不是空的。"},
    {ERROR_BAD_PATHNAME, "指定的路径无效。"},
    {ERROR_BUSY, "请求的资源在使用中。"},
    {ERROR_ALREADY_EXISTS, "当文件已存在时，无法创建该文件。"},
    {ERROR_BAD_EXE_FORMAT, "不是有效的应用程序。"},
    {ERROR_FILENAME_EXCED_RANGE, "文件名或扩展名太长。"},
    {ERROR_FILE_TOO_LARGE, "文件大小超出允许的限制，无法保存。"},
    {ERROR_UNRECOGNIZED_VOLUME, "此卷不包含可识别的文件系统。"},
    {ERROR_NO_UNICODE_TRANSLATION, "在多字节的目标代码页中，没有此 Unicode 字符可以映射到的字符。"},
    {ERROR_IO_DEVICE, "由于 I/O 设备错误，无法运行此项请求。"},
    {ERROR_DISK_QUOTA_EXCEEDED, "磁盘配额已满。"},
    {ERROR_TIMEOUT, "这个操作返回，因为超时时间已过。"},
};

} // namespace

std::string SystemErrorText(uint32_t error)
{
    if (error == 0)
        return {};
    // Linear search; the first matching row wins.
    for (const SSystemText& known : kSystemTexts) {
        if (known.error == error)
            return known.text;
    }
    char number[32];
    // NT statuses are read in hexadecimal, Win32 errors in decimal.
    std::snprintf(number, sizeof number, error >= 0xC0000000u ? "系统错误 0x%08X" : "系统错误 %u", error);
    return number;
}

std::string ErrorPairText(int32_t code, uint32_t systemError)
{
    std::string text;
    if (code != 0) {
        char buffer[512];
        // The text is taken from buffer. ErrorText's return value is not consulted.
        static_cast<void>(ErrorText(code, sizeof buffer, buffer));
        text = buffer;
    }
    // With code 0 only the system text remains, without a leading line break. With code
    // eQvtError_PublicKey, systemError is dropped entirely.
    if (systemError != 0 && code != eQvtError_PublicKey) {
        if (!text.empty())
            text += '\n';
        text += SystemErrorText(systemError);
    }
    return text;
}

std::string ErrorPairLine(int32_t code, uint32_t systemError)
{
    std::string text = ErrorPairText(code, systemError);
    // Each '\n' becomes ": ". The next search starts at the ':' just written, so it moves on past
    // the replacement.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
        text.replace(at, 1, ": ");
    return text;
}

std::string ErrorPairLogText(int32_t code, uint32_t systemError)
{
    return ErrorPairLine(code, systemError) + " (" + std::to_string(code) + ", " + std::to_string(systemError) + ")";
}

} // namespace Qvt
