#include "QvtCoreDLL/IsoBuilder/IsoRefusals.h"

#include "Base/ErrorState.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/Utf8.h"
#include "Platform/Ui/UiExceptions.h"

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
    return Text::Utf8ForDisplay(text);
}

} // namespace Qvt
