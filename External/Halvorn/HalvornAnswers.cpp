/*
 * Maps the public-key library's answer codes to Chinese texts, maps PKCS#11 return values to those
 * answers, and copies text into fixed fields without splitting a UTF-8 character. ErrorText looks
 * an answer up in kTexts, builds a decimal fallback for unknown answers, and passes the result to
 * CopyUtf8Field.
 */
#include "External/Halvorn/HalvornAnswers.h"

#include <cstring>
#include <string>

namespace Halvorn {
namespace {

struct SAnswerText {
    int32_t answer;
    const char* text;
};

constexpr SAnswerText kTexts[] = {
    {kHalvornOk, "操作成功"},
    {kHalvornCancelled, "用户取消了操作"},
    {kHalvornMissingEntry, "公钥库缺少所需的功能"},
    {kHalvornWrongPin, "智能卡或数字证书的密码错误"},
    {kHalvornBufferTooSmall, "输出缓冲区太小"},
    {kHalvornPromptFailed, "无法询问智能卡或数字证书的密码"},
    {kBadArgument, "公钥库的参数无效"},
    {kNoSession, "公钥库会话无效"},
    {kNoKey, "找不到指定的公钥"},
    {kNoModule, "找不到 PKCS#11 模块文件"},
    {kNotModule, "该文件不是可用的 PKCS#11 模块"},
    {kNoToken, "没有找到智能卡或数字证书"},
    {kPinNotSet, "智能卡的用户密码尚未设置"},
    {kPinLocked, "智能卡的用户密码已被锁定"},
    {kNotLoggedIn, "使用该私钥前必须先登录"},
    {kTokenFailed, "智能卡或 PKCS#11 模块操作失败"},
    {kOutOfMemory, "公钥库内存不足"},
};

// Continuation bytes of UTF-8 are those of the form 10xxxxxx.
bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

int32_t AnswerFromCkr(CK_RV rv)
{
    switch (rv) {
    case CKR_OK:
        return kHalvornOk;
    // A wrong PIN and a PIN of the wrong length give the same answer.
    case CKR_PIN_INCORRECT:
    case CKR_PIN_LEN_RANGE:
        return kHalvornWrongPin;
    case CKR_USER_PIN_NOT_INITIALIZED:
        return kPinNotSet;
    case CKR_PIN_LOCKED:
        return kPinLocked;
    case CKR_USER_NOT_LOGGED_IN:
        return kNotLoggedIn;
    case CKR_HOST_MEMORY:
        return kOutOfMemory;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
        return kNoToken;
    // Any value not listed becomes kTokenFailed.
    default:
        return kTokenFailed;
    }
}

void CopyUtf8Field(const char* source, size_t length, char* field, size_t size)
{
    // Leaves room for the NUL; size must be at least 1, which ErrorText makes sure of by rejecting
    // 0.
    size_t cut = length < size - 1 ? length : size - 1;
    // Backs up only when the cut falls inside the source. Example: "ab" and a three-byte
    // character, length 5, size 4: cut 3 is a continuation byte, so it moves to 2 and "ab" is
    // copied.
    while (cut > 0 && cut < length && IsContinuationByte(source[cut]))
        --cut;
    std::memcpy(field, source, cut);
    // Zeroes from the cut to the field's end, which writes the NUL and clears any old bytes.
    std::memset(field + cut, 0, size - cut);
}

int32_t ErrorText(int32_t answer, char* text, uint32_t textSize)
{
    if (text == nullptr || textSize == 0)
        return kBadArgument;
    std::string message;
    // Every row is scanned with no early exit, so if answers repeated, the last match would win.
    for (const SAnswerText& row : kTexts) {
        if (row.answer == answer)
            message = row.text;
    }
    if (message.empty())
        message = "公钥库未知错误: " + std::to_string(answer);
    CopyUtf8Field(message.data(), message.size(), text, textSize);
    // Succeeds even when the text was cut to fit.
    return kHalvornOk;
}

} // namespace Halvorn
