#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/UiExceptions.h"
#include "Shared/Common/ErrorState.h"

namespace Qvt {
namespace {

bool HasControlCharacter(std::string_view text)
{
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return true;
    }
    return false;
}

// Code page 936 bytes of `text`; false when the code page cannot hold it.
bool Encode(std::string_view text, std::string& bytes)
{
    const CErrorState error = Text::Cp936FromUtf8(text, bytes);
    if (error.ErrorCode() == eQvtError_OutOfMemory)
        throw CComboError(error);
    return error.IsntError();
}

// The length of the valid UTF-8 sequence at `position`, 0 when none starts
// there (overlong forms, surrogates and code points above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t position)
{
    const auto byte = [&](size_t i) -> unsigned {
        return position + i < text.size() ? static_cast<unsigned char>(text[position + i]) : 0;
    };
    const unsigned first = byte(0);
    if (first < 0x80)
        return 1;
    size_t length;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (byte(i) < low || byte(i) > high)
            return 0;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

std::string Framed(std::string_view before, std::string_view text, std::string_view after)
{
    std::string message(before);
    message += IsoForDisplay(text);
    message += after;
    return message;
}

} // namespace

std::string IsoEncodeName(std::string_view name, bool fromDisk)
{
    std::string bytes;
    const bool refused = name.empty() || name == "." || name == ".." || HasControlCharacter(name) ||
                         (fromDisk && name.find('\\') != std::string_view::npos) || !Encode(name, bytes);
    if (refused)
        throw Ui::Exception(IsoMessageBadName(name));
    return bytes;
}

std::string IsoEncodeText(std::string_view text)
{
    std::string bytes;
    if (HasControlCharacter(text) || !Encode(text, bytes))
        throw Ui::Exception(IsoMessageBadName(text));
    return bytes;
}

std::string IsoMessageOpenFailed(std::string_view path)
{
    return Framed("打开文件", path, "失败");
}

std::string IsoMessageFolderFailed(std::string_view path)
{
    return Framed("打开文件夹", path, "失败");
}

std::string IsoMessageTooLarge(std::string_view path)
{
    return Framed("文件", path, "超过2GB，不能加入光盘镜像");
}

std::string IsoMessageNotRegular(std::string_view path)
{
    return Framed("文件", path, "不是普通文件，不能加入光盘镜像");
}

std::string IsoMessageBadName(std::string_view name)
{
    return Framed("名称", name, "含有光盘镜像不支持的字符");
}

std::string IsoMessageFolderMeetsFile(std::string_view path)
{
    return Framed("文件夹", path, "与同名文件冲突");
}

std::string IsoMessageReadFailed(std::string_view path)
{
    return Framed("读取文件", path, "失败");
}

std::string IsoMessageModified(std::string_view path)
{
    return Framed("文件", path, "在创建镜像期间被修改");
}

std::string IsoMessageImageTooLarge()
{
    return "光盘镜像太大，不能超过8TB";
}

std::string IsoMessageJolietDuplicates(std::string_view first, std::string_view second)
{
    return "Joliet tree sort failed\n" + IsoForDisplay(first) + "\n" + IsoForDisplay(second);
}

std::string IsoForDisplay(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        const size_t length = Utf8SequenceLength(text, position);
        if (length == 0) {
            shown += "\xEF\xBF\xBD";
            ++position;
        } else {
            shown.append(text, position, length);
            position += length;
        }
    }
    return shown;
}

} // namespace Qvt
