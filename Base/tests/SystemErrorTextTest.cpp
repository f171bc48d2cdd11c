// What a failure's box and log line say: the code table's text and, on its
// own line, the system's reason, as the platform's boxes said it.
#include "Base/SystemErrorText.h"

#include <gtest/gtest.h>

#include "Base/ErrorState.h"
#include "Base/Win32Error.h"

namespace Qvt {
namespace {

TEST(SystemErrorText, APairReadsAsTheCodesTextThenTheSystemsReason)
{
    const struct {
        int32_t code;
        uint32_t systemError;
        const char* text;
    } cases[] = {
        {eQvtError_FileOpen, Win32::ERROR_ACCESS_DENIED, "打开文件失败\n拒绝访问。"},
        {eQvtError_DataFileMissing, Win32::ERROR_FILE_NOT_FOUND,
         "镜像文件的数据文件定位失败，请使用镜像医生修复此镜像\n系统找不到指定的文件。"},
        {eQvtError_FileWrite, Win32::ERROR_DISK_FULL, "写文件数据失败\n磁盘空间不足。"},
        // No reason, a reason without a code, one without a text of its own.
        {eQvtError_Cancelled, 0, "用户取消上一次操作"},
        {0, Win32::ERROR_WRITE_PROTECT, "介质受写入保护。"},
        {eQvtError_FileOperation, 4242, "文件操作失败\n系统错误 4242"},
        {eQvtError_DriverObject, 0xC0000008u, "驱动对象操作失败\n系统错误 0xC0000008"},
        // The public-key library's answer is its own to tell.
        {eQvtError_PublicKey, static_cast<uint32_t>(-499975), "PKI公钥算法操作错误"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorPairText(c.code, c.systemError), c.text) << c.code << " " << c.systemError;
    EXPECT_EQ(SystemErrorText(0), "");
    EXPECT_EQ(ErrorPairLogText(eQvtError_FileOpen, Win32::ERROR_ACCESS_DENIED), "打开文件失败: 拒绝访问。 (-99993, 5)");
}

} // namespace
} // namespace Qvt
