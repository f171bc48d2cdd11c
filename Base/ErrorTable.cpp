/*
 * Holds the code table and turns a program error code into its message text: ErrorText scans
 * qvtCommonErrors for the code, builds a prefix-plus-hexadecimal text for a code it does not find,
 * and copies that text into the caller's buffer, cutting it when the buffer is short.
 */
#include "Base/ErrorTable.h"

#include <cstring>

#include "Base/ErrorState.h"
#include "Base/QvtAssert.h"

namespace Qvt {

// Only the first row names its enumerator; the rest give the numbers of EQvtError directly, and a
// code with no row here gets the unknown-number text.
const SQvtErrorText qvtCommonErrors[] = {
    {eQvtError_NoErr, "没有错误"},
    {-99999, "系统线程操作失败"},
    {-99998, "内存分配失败，请检查是否有足够的空闲内存"},
    {-99997, "操作系统资源溢出"},
    {-99996, "文件操作失败"},
    {-99995, "系统特性不可用"},
    {-99994, "字符串操作失败"},
    {-99993, "打开文件失败"},
    {-99992, "读文件数据失败"},
    {-99991, "写文件数据失败"},
    {-99990, "驱动对象Iop操作失败"},
    {-99989, "驱动对象操作失败"},
    {-99988, "同步对象操作失败"},
    {-99987, "用户取消上一次操作"},
    {-99980, "程序缓冲区太小"},
    {-99979, "注册表中数据项不正确"},
    {-99978, "压缩后的数据格式不正确"},
    {-99977, "内存操作失败"},
    {-99976, "注册表操作失败"},
    {-99975, "程序传入参数错误"},
    {-99974, "驱动程序忙"},
    {-99973, "操作超过允许访问的区间"},
    {-99972, "加密/解密操作失败"},
    {-99971, "镜像数据损坏"},
    {-99970, "镜像数据格式版本不支持"},
    {-99969, "驱动程序配置数据损坏"},
    {-99968, "弹出设备托盘失败，可能是该设备目前正被操作系统锁定或还有正在使用的文件没有关闭"},
    {-99967, "TargetId资源不足"},
    {-99966, "加密算法或加密模式不支持"},
    {-99965, "压缩算法或压缩级别不支持"},
    {-99964, "加密算法自测失败"},
    {-99963, "程序功能还未实现"},
    {-99962, "Hook设备对象失败"},
    {-99961, "弹出设备托盘失败，可能是该设备目前正被操作系统锁定或还有正在使用的文件没有关闭"},
    {-99950, "非法IRQL状态"},
    {-99949, "数据流结束符"},
    {-99940, "用户密码错误,请确认密码后再试"},
    {-99939, "重要的数据头不存在"},
    {-99938, "数据头格式错误"},
    {-99937, "镜像文件格式不支持(新格式)"},
    {-99936, "镜像文件格式未知"},
    {-99935, "去除镜像文件的Windows压缩特性失败"},
    {-99930, "打开驱动设备失败，可能是驱动设备未安装或未正常启动"},
    {-99929, "驱动程序版本未知，请重新安装程序"},
    {-99928, "装载WnAspi32.dll失败，请检查该文件是否存在"},
    {-99927, "系统同步对象名称已经存在"},
    {-99926, "程序等待获得同步对象失败"},
    {-99925, "共享信息格式版本不支持"},
    {-99924, "创建系统同步对象失败"},
    {-99923, "DSound操作失败"},
    {-99922, "程序的实例已经存在"},
    {-99921, "WnAspi32命令处理失败"},
    {-99920, "光盘的TOC信息损坏"},
    {-99919, "打开共享信息失败"},
    {-99918, "UnmapView共享信息失败"},
    {-99917, "关闭句柄失败"},
    {-99916, "创建共享信息失败"},
    {-99915, "MapView共享信息失败"},
    {-99914, "镜像文件的数据文件定位失败，请使用镜像医生修复此镜像"},
    {-99910, "未知错误"},
    {-99909, "COM对象操作失败."},
    {-99908, "Ormavel Solvane的动态库不存在，请重新安装程序."},
    {-99500, "PKI公钥算法操作错误"},
};

// Taken from the array's size, so rows can be added or removed without touching the count.
const size_t qvtCommonErrorCount = sizeof(qvtCommonErrors) / sizeof(qvtCommonErrors[0]);

int32_t ErrorText(int32_t code, uint32_t bufferSize, char* buffer)
{
    QVT_ASSERT(eQvtError_NoErr != code);
    QVT_ASSERT(bufferSize >= 1);
    QVT_ASSERT(NULL != buffer);

    buffer[0] = 0;

    const char* text = nullptr;
    // The scan stops at the first row whose code matches.
    for (size_t i = 0; i < qvtCommonErrorCount && text == nullptr; ++i) {
        if (qvtCommonErrors[i].code == code)
            text = qvtCommonErrors[i].text;
    }

    static constexpr char kUnknownPrefix[] = "未知错误号: ";
    // Room for the prefix's bytes and eight digits; the NUL that sizeof counts in the prefix holds
    // the terminator.
    char unknown[sizeof(kUnknownPrefix) + 8];
    if (text == nullptr) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::memcpy(unknown, kUnknownPrefix, sizeof(kUnknownPrefix) - 1);
        char* digits = unknown + sizeof(kUnknownPrefix) - 1;
        const uint32_t bits = static_cast<uint32_t>(code);
        // Nibbles go from the highest down: i = 0 shifts by 28, i = 7 by 0. Code -1 is 0xFFFFFFFF
        // as unsigned and gives FFFFFFFF.
        for (int i = 0; i < 8; ++i)
            digits[i] = kHex[(bits >> (28 - 4 * i)) & 0xF];
        digits[8] = 0;
        text = unknown;
    }

    const size_t length = std::strlen(text);
    if (length + 1 <= bufferSize) {
        std::memcpy(buffer, text, length + 1);
        return eQvtError_NoErr;
    }
    // The cut counts bytes: it may end inside a multi-byte character.
    std::memcpy(buffer, text, bufferSize - 1);
    // For bufferSize 4 and a 10-byte text, three bytes are copied and the NUL goes at index 3.
    buffer[bufferSize - 1] = 0;
    return eQvtError_BufferTooSmall;
}

} // namespace Qvt
