/*
 * Keeps menus and bitmaps as plain records in one locked, process-wide table. A menu is a vector
 * of SItem, and an item's submenu is another menu handle in the same table, so lookups by command
 * and DestroyMenu walk that tree. Each public call holds the table's lock while it touches the
 * table, and the helpers Locate, Target and Destroy expect it held. A bitmap loaded from resources
 * keeps only its width and height.
 */
#include "Platform/Win32/MenuApi.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Base/LastError.h"
#include "Base/LittleEndian.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt::Win32 {
namespace {

constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr DWORD ERROR_MENU_ITEM_NOT_FOUND = 1456;

// The defaults are what an item gets when the MENUITEMINFOA mask leaves a field out.
struct SItem {
    UINT type = MFT_STRING;
    UINT state = MFS_ENABLED;
    UINT id = 0;
    HMENU submenu = nullptr;
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
    ULONG_PTR data = 0;
    std::string caption;
};

struct SBitmap {
    LONG width;
    LONG height;
};

// Every menu and bitmap of the process, by handle; handles are never reused.
struct SObjects {
    std::mutex lock;
    std::map<uintptr_t, std::vector<SItem>> menus;
    std::map<uintptr_t, SBitmap> bitmaps;
    // Menus and bitmaps draw from this one counter, so a handle names at most one object, and
    // after destruction it misses both maps.
    uintptr_t next = 0x1000;
};

SObjects& Objects()
{
    // Allocated and never deleted, so the table stays usable from static destructors.
    static SObjects* objects = new SObjects;
    return *objects;
}

uintptr_t Key(HMENU menu)
{
    // A handle is only its table key; nothing is stored at that address.
    return reinterpret_cast<uintptr_t>(menu);
}

// The menu and index of an item (lock held); null when there is none. By
// command, the first item with the id, depth first.
std::vector<SItem>* Locate(SObjects& objects, HMENU menu, UINT item, bool byPosition, size_t& index)
{
    const auto found = objects.menus.find(Key(menu));
    if (found == objects.menus.end())
        return nullptr;
    std::vector<SItem>& items = found->second;
    if (byPosition) {
        // The position is not checked here; Target checks it, or InsertMenuItemA clamps it.
        index = item;
        return &items;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Separators never match a command, even when their id does.
        if (items[i].id == item && (items[i].type & MFT_SEPARATOR) == 0) {
            index = i;
            return &items;
        }
        if (items[i].submenu != nullptr) {
            // A submenu handle missing from the table yields null, and the search goes on with the
            // next item.
            if (std::vector<SItem>* inner = Locate(objects, items[i].submenu, item, false, index))
                return inner;
        }
    }
    return nullptr;
}

// The menu and index of the item a call names, lock held: an existing item,
// or (`forInsert`) any position or an existing command. Null, with the last
// error set, for a bad argument or handle or a missing item.
std::vector<SItem>* Target(SObjects& objects, HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info,
                           bool forInsert, size_t& index)
{
    // Accepts a cbSize short by one HBITMAP, a structure that ends before hbmpItem.
    if (info == nullptr || info->cbSize < sizeof(MENUITEMINFOA) - sizeof(HBITMAP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<SItem>* items = Locate(objects, menu, item, byPosition != FALSE, index);
    if (items == nullptr || (!forInsert && index >= items->size())) {
        // The error tells a dead menu handle from a live menu that lacks the item.
        SetLastError(objects.menus.contains(Key(menu)) ? ERROR_MENU_ITEM_NOT_FOUND : ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return items;
}

void Destroy(SObjects& objects, HMENU menu)
{
    const auto found = objects.menus.find(Key(menu));
    if (found == objects.menus.end())
        return;
    // Moved out and erased before recursing, so a submenu reached twice is destroyed once and the
    // loop reads no erased entry.
    const std::vector<SItem> items = std::move(found->second);
    objects.menus.erase(found);
    for (const SItem& item : items) {
        if (item.submenu != nullptr)
            Destroy(objects, item.submenu);
    }
}

bool HasStringCaption(const MENUITEMINFOA& info)
{
    // Under MIIM_TYPE a caption is text only for a string item; bitmap, separator and owner-draw
    // types carry none.
    return (info.fMask & MIIM_STRING) != 0 ||
           ((info.fMask & MIIM_TYPE) != 0 && (info.fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)) == 0);
}

} // namespace

HMENU CreatePopupMenu()
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    const uintptr_t handle = objects.next++;
    // operator[] inserts an empty item list for the new handle.
    objects.menus[handle];
    return reinterpret_cast<HMENU>(handle);
}

BOOL DestroyMenu(HMENU menu)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    if (!objects.menus.contains(Key(menu))) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    Destroy(objects, menu);
    return TRUE;
}

int GetMenuItemCount(HMENU menu)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    const auto found = objects.menus.find(Key(menu));
    if (found == objects.menus.end()) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(found->second.size());
}

BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    size_t index = 0;
    std::vector<SItem>* items = Target(objects, menu, item, byPosition, info, true, index);
    if (items == nullptr)
        return FALSE;
    SItem made;
    // Fields the mask leaves out keep SItem's defaults.
    if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
        made.type = info->fType;
    if (info->fMask & MIIM_STATE)
        made.state = info->fState;
    if (info->fMask & MIIM_ID)
        made.id = info->wID;
    if (info->fMask & MIIM_SUBMENU) {
        // A null submenu is allowed; an unknown handle fails before anything is inserted.
        if (info->hSubMenu != nullptr && !objects.menus.contains(Key(info->hSubMenu))) {
            SetLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        made.submenu = info->hSubMenu;
    }
    if (info->fMask & MIIM_CHECKMARKS) {
        made.checked = info->hbmpChecked;
        made.unchecked = info->hbmpUnchecked;
    }
    if (info->fMask & MIIM_DATA)
        made.data = info->dwItemData;
    // The caption is copied, so the caller's buffer need not outlive the call.
    if (HasStringCaption(*info) && info->dwTypeData != nullptr)
        made.caption = info->dwTypeData;
    // The item goes before the one found; a position past the end appends. Example: in a 3-item
    // menu, position 7 becomes index 3.
    items->insert(items->begin() + static_cast<std::ptrdiff_t>(std::min(index, items->size())), std::move(made));
    return TRUE;
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    size_t index = 0;
    const std::vector<SItem>* items = Target(objects, menu, item, byPosition, info, false, index);
    if (items == nullptr)
        return FALSE;
    const SItem& found = (*items)[index];
    if (info->fMask & (MIIM_TYPE | MIIM_FTYPE))
        info->fType = found.type;
    if (info->fMask & MIIM_STATE)
        info->fState = found.state;
    if (info->fMask & MIIM_ID)
        info->wID = found.id;
    if (info->fMask & MIIM_SUBMENU)
        info->hSubMenu = found.submenu;
    if (info->fMask & MIIM_CHECKMARKS) {
        info->hbmpChecked = found.checked;
        info->hbmpUnchecked = found.unchecked;
    }
    if (info->fMask & MIIM_DATA)
        info->dwItemData = found.data;
    if ((info->fMask & (MIIM_STRING | MIIM_TYPE)) != 0) {
        // Bitmap, separator and owner-draw items report an empty caption.
        const bool text = (found.type & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW)) == 0;
        const size_t length = text ? found.caption.size() : 0;
        if (info->dwTypeData != nullptr && info->cch > 0) {
            // Truncated to leave room for the NUL, while cch then gets the full length so the
            // caller can size a buffer. Example: caption "Open" with cch 3 gives "Op" and cch 4.
            const size_t copied = std::min<size_t>(length, info->cch - 1);
            std::memcpy(info->dwTypeData, found.caption.data(), copied);
            info->dwTypeData[copied] = '\0';
        }
        info->cch = static_cast<UINT>(length);
    }
    return TRUE;
}

HBITMAP LoadBitmapA(HMODULE module, LPCSTR name)
{
    // RT_BITMAP data is a DIB without the file header, starting with a BITMAPINFOHEADER whose
    // first 32 bits give its own size.
    const HRSRC resource = FindResourceA(module, name, RT_BITMAP);
    if (resource == nullptr)
        return nullptr;
    const auto* dib = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    constexpr DWORD kInfoHeaderSize = 40;
    // Both sizes must reach the 40-byte BITMAPINFOHEADER, so the width at byte 4 and the height at
    // byte 8 lie inside the resource.
    if (dib == nullptr || SizeofResource(module, resource) < kInfoHeaderSize || LoadLE32(dib) < kInfoHeaderSize)
        return nullptr;
    const auto width = static_cast<LONG>(LoadLE32(dib + 4));
    const auto height = static_cast<LONG>(LoadLE32(dib + 8));
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    const uintptr_t handle = objects.next++;
    // A negative height marks a top-down DIB; only its magnitude is kept, so -32 is stored as 32.
    objects.bitmaps[handle] = {width, height < 0 ? -height : height};
    return reinterpret_cast<HBITMAP>(handle);
}

BOOL GetBitmapDimension(HBITMAP bitmap, LONG* width, LONG* height)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    const auto found = objects.bitmaps.find(reinterpret_cast<uintptr_t>(bitmap));
    // An unknown handle answers FALSE without setting the last error.
    if (found == objects.bitmaps.end())
        return FALSE;
    *width = found->second.width;
    *height = found->second.height;
    return TRUE;
}

BOOL DeleteObject(HBITMAP bitmap)
{
    SObjects& objects = Objects();
    std::lock_guard lock(objects.lock);
    // Only bitmaps are removed; a menu handle answers FALSE.
    return objects.bitmaps.erase(reinterpret_cast<uintptr_t>(bitmap)) != 0 ? TRUE : FALSE;
}

} // namespace Qvt::Win32
