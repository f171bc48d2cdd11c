#include "Platform/Com/DataObject.h"

#include <cstring>
#include <optional>

#include "Platform/Com/Bstr.h"
#include "Platform/Text/Cp936.h"
#include "Shared/Common/LittleEndian.h"

namespace Qvt::Win32 {
namespace {

// The paths of a drop list as code page 936 text; nothing when the list is
// malformed.
std::optional<std::vector<std::string>> DropPaths(HDROP drop)
{
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(drop));
    const SIZE_T size = GlobalSize(drop);
    if (bytes == nullptr || size < kDropFilesHeaderSize)
        return std::nullopt;
    const uint32_t offset = LoadLE32(bytes);
    const bool wide = LoadLE32(bytes + kDropFilesWideOffset) != 0;
    if (offset < kDropFilesHeaderSize || offset > size)
        return std::nullopt;
    std::vector<std::string> paths;
    SIZE_T at = offset;
    const SIZE_T unit = wide ? 2 : 1;
    for (;;) {
        // The path's end: its NUL unit, which must lie inside the block.
        SIZE_T end = at;
        while (end + unit <= size && (wide ? LoadLE16(bytes + end) : bytes[end]) != 0)
            end += unit;
        if (end + unit > size)
            return std::nullopt;
        if (end == at)
            return paths; // the empty text that ends the list
        std::string path;
        if (wide) {
            std::u16string utf16;
            for (SIZE_T i = at; i < end; i += 2)
                utf16 += static_cast<char16_t>(LoadLE16(bytes + i));
            std::string utf8;
            if (!Com::Utf8FromUtf16(utf16, utf8) || Text::Cp936FromUtf8(utf8, path).IsError())
                return std::nullopt;
        } else {
            path.assign(reinterpret_cast<const char*>(bytes + at), end - at);
        }
        paths.push_back(std::move(path));
        at = end + unit;
    }
}

} // namespace

UINT DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size)
{
    const std::optional<std::vector<std::string>> paths = DropPaths(drop);
    if (!paths)
        return 0;
    if (file == 0xFFFFFFFF)
        return static_cast<UINT>(paths->size());
    if (file >= paths->size())
        return 0;
    const std::string& path = (*paths)[file];
    if (buffer == nullptr)
        return static_cast<UINT>(path.size());
    if (size == 0)
        return 0;
    const size_t copied = std::min<size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    return static_cast<UINT>(copied);
}

void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (medium == nullptr)
        return;
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL)
        GlobalFree(medium->hGlobal);
    *medium = {};
}

} // namespace Qvt::Win32

namespace Qvt::Com {
namespace {

using namespace Qvt::Win32;

class CDropDataObject final : public CObject<IDataObject> {
public:
    CDropDataObject(IUnknown* outer, std::vector<std::string> paths, bool wide)
        : CObject(outer), mPaths(std::move(paths)), mWide(wide)
    {
    }

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override
    {
        if (format == nullptr || medium == nullptr)
            return E_INVALIDARG;
        *medium = {};
        if (const HRESULT result = QueryGetData(format); result != S_OK)
            return result;
        medium->hGlobal = MakeDropFiles(mPaths, mWide);
        if (medium->hGlobal == nullptr)
            return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        return S_OK;
    }
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC* format) override
    {
        if (format == nullptr)
            return E_INVALIDARG;
        if (format->cfFormat != CF_HDROP || format->dwAspect != DVASPECT_CONTENT)
            return DV_E_FORMATETC;
        return (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, void**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, void*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(void**) override { return E_NOTIMPL; }

private:
    const std::vector<std::string> mPaths;
    const bool mWide;
};

} // namespace

HGLOBAL MakeDropFiles(const std::vector<std::string>& paths, bool wide)
{
    std::string list;
    for (const std::string& path : paths) {
        if (wide) {
            std::u16string utf16;
            if (!Utf16FromUtf8(path, utf16))
                return nullptr;
            for (const char16_t unit : utf16) {
                list += static_cast<char>(unit & 0xFF);
                list += static_cast<char>(unit >> 8);
            }
            list.append(2, '\0');
        } else {
            std::string cp936;
            if (Text::Cp936FromUtf8(path, cp936).IsError())
                return nullptr;
            list += cp936;
            list += '\0';
        }
    }
    list.append(wide ? 2 : 1, '\0');
    const HGLOBAL block = GlobalAlloc(GHND, kDropFilesHeaderSize + list.size());
    if (block == nullptr)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    StoreLE32(bytes, kDropFilesHeaderSize);
    StoreLE32(bytes + kDropFilesWideOffset, wide ? 1 : 0);
    std::memcpy(bytes + kDropFilesHeaderSize, list.data(), list.size());
    return block;
}

HRESULT CreateDropDataObject(const std::vector<std::string>& paths, bool wide, IDataObject** object)
{
    return CreateObject<CDropDataObject>(nullptr, IDataObject::kIid, reinterpret_cast<void**>(object), paths, wide);
}

} // namespace Qvt::Com
