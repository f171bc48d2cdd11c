/*
 * Reads and builds DROPFILES drop lists in global memory. CDropList walks a locked block's paths
 * with bounds checks for DragQueryFileA, and MakeDropFiles lays out a new list. CDropDataObject
 * hands such a list out through IDataObject::GetData, building a new block from its stored UTF-8
 * paths on each call; the receiver frees that block with ReleaseStgMedium.
 */
#include "Platform/Com/DataObject.h"

#include <cstring>
#include <optional>

#include "Base/LittleEndian.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Text/Cp936.h"

namespace Qvt::Win32 {
namespace {

// A drop list read in place: its paths are walked one by one, as the
// platform walks them, and only the path asked for is converted.
class CDropList {
public:
    explicit CDropList(HDROP drop)
        : mBytes(static_cast<const uint8_t*>(GlobalLock(drop))), mSize(GlobalSize(drop))
    {
        // A null lock or a block shorter than the header leaves mValid false, so every later
        // PathEnd fails and Count gives nothing.
        if (mBytes == nullptr || mSize < kDropFilesHeaderSize)
            return;
        mOffset = LoadLE32(mBytes);
        mUnit = LoadLE32(mBytes + kDropFilesWideOffset) != 0 ? 2 : 1;
        // The offset must lie past the header and inside the block; an offset equal to mSize
        // passes here, but PathEnd then finds no room for a terminator.
        mValid = mOffset >= kDropFilesHeaderSize && mOffset <= mSize;
    }

    // The number of paths; nothing when the list leaves its block.
    std::optional<UINT> Count() const
    {
        UINT count = 0;
        // Counts until it reaches an empty path, which is the list's closing NUL. For the ANSI
        // list a\0bc\0\0 at offset 20, the paths end at 21 and 24, and the empty path at 25 stops
        // the loop with a count of 2.
        for (SIZE_T at = mOffset;; ++count) {
            SIZE_T end = 0;
            if (!PathEnd(at, end))
                return std::nullopt;
            if (end == at)
                return count;
            at = end + mUnit;
        }
    }

    // Path `index` as code page 936 text; nothing when the list is malformed,
    // holds fewer paths, or a wide path has no code page 936 form.
    std::optional<std::string> Path(UINT index) const
    {
        const std::optional<UINT> count = Count();
        if (!count || index >= *count)
            return std::nullopt;
        SIZE_T at = mOffset;
        SIZE_T end = 0;
        for (UINT i = 0;; ++i) {
            // Count has already walked these paths without a failure, so PathEnd's result needs no
            // check here.
            PathEnd(at, end);
            if (i == index)
                break;
            at = end + mUnit;
        }
        if (mUnit == 1)
            return std::string(reinterpret_cast<const char*>(mBytes + at), end - at);
        // A wide path goes from UTF-16 to UTF-8 to code page 936; one unit with no code page 936
        // form makes the whole path nothing.
        std::u16string utf16;
        for (SIZE_T i = at; i < end; i += 2)
            utf16 += static_cast<char16_t>(LoadLE16(mBytes + i));
        std::string utf8;
        std::string path;
        if (!Com::Utf8FromUtf16(utf16, utf8) || Text::Cp936FromUtf8(utf8, path).IsError())
            return std::nullopt;
        return path;
    }

private:
    // The end of the path at `at` (its NUL unit), which must lie inside the
    // block.
    bool PathEnd(SIZE_T at, SIZE_T& end) const
    {
        if (!mValid)
            return false;
        end = at;
        // Steps one unit at a time, stopping at a zero unit or where the next unit would leave the
        // block; the return value tells which of the two it was.
        while (end + mUnit <= mSize && (mUnit == 2 ? LoadLE16(mBytes + end) : mBytes[end]) != 0)
            end += mUnit;
        return end + mUnit <= mSize;
    }

    const uint8_t* mBytes;
    SIZE_T mSize;
    SIZE_T mOffset = 0;
    SIZE_T mUnit = 1;
    bool mValid = false;
};

} // namespace

UINT DragQueryFileA(HDROP drop, UINT file, LPSTR buffer, UINT size)
{
    const CDropList list(drop);
    // 0xFFFFFFFF asks for the count, and a malformed list reports 0 paths.
    if (file == 0xFFFFFFFF)
        return list.Count().value_or(0);
    const std::optional<std::string> path = list.Path(file);
    if (!path)
        return 0;
    if (buffer == nullptr)
        return static_cast<UINT>(path->size());
    if (size == 0)
        return 0;
    // Truncates to leave room for the NUL: with size 4 and the path abcdef, three bytes and a NUL
    // are copied and 3 is returned.
    const size_t copied = std::min<size_t>(path->size(), size - 1);
    std::memcpy(buffer, path->data(), copied);
    buffer[copied] = '\0';
    return static_cast<UINT>(copied);
}

void ReleaseStgMedium(STGMEDIUM* medium)
{
    if (medium == nullptr)
        return;
    // A releasing object takes the place of freeing the block, so the block is left to it.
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
            // Each path ends in a NUL of its unit size: two zero bytes for UTF-16, one for code
            // page 936.
            list.append(2, '\0');
        } else {
            std::string cp936;
            if (Text::Cp936FromUtf8(path, cp936).IsError())
                return nullptr;
            list += cp936;
            list += '\0';
        }
    }
    // One more NUL closes the list, giving the empty path that CDropList::Count stops at.
    list.append(wide ? 2 : 1, '\0');
    // GHND zero-fills the block, so the header fields not set below, such as the drop point, stay
    // zero.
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
