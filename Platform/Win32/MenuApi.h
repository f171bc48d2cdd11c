// Menus as a shell builds them for its context-menu handlers: popup menus of
// items (strings, separators, submenus) with their command ids, states and
// checked-state bitmaps, made, filled and read by position, and destroyed
// with their submenus. Menus live in the process that made them, under
// handles that are never reused; captions are UTF-8 text. The table is one
// per process (libQvtPlatformMenus.so), shared by a shell and its handlers.
//
// Also the bitmaps a menu item can show: a bitmap resource of a module,
// loaded under a handle that tells its size.
#pragma once

#include "Base/Win32Types.h"

#pragma GCC visibility push(default)

namespace Qvt::Win32 {

struct HMENU__;
using HMENU = HMENU__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

// What MENUITEMINFOA's fMask says is given (inserting) or asked (reading).
inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010; // the type and, for a string item, its text
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_FTYPE = 0x0100;

// Item types.
inline constexpr UINT MFT_STRING = 0x0000;
inline constexpr UINT MFT_BITMAP = 0x0004;
inline constexpr UINT MFT_OWNERDRAW = 0x0100;
inline constexpr UINT MFT_SEPARATOR = 0x0800;
// Item states.
inline constexpr UINT MFS_ENABLED = 0x0000;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_CHECKED = 0x0008;
inline constexpr UINT MFS_DEFAULT = 0x1000;

struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData; // the caption; reading, the buffer of cch bytes
    UINT cch;         // reading: the buffer's size in, the text's length out
    HBITMAP hbmpItem;
};

HMENU CreatePopupMenu();
// Destroys the menu and, with it, every submenu of its items.
BOOL DestroyMenu(HMENU menu);
// -1 for a handle that names no menu.
int GetMenuItemCount(HMENU menu);

// Inserts before the item at `item` (byPosition true; a position at or past
// the end appends) or before the item with the command id `item` (found in
// the submenus too). Only the fields fMask names are taken: a string caption
// is copied whole.
BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);
// Fills the fields fMask names. A string caption is copied into dwTypeData,
// at most cch - 1 bytes and a NUL, and cch becomes its length (without a
// buffer only the length is told).
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info);

// The bitmap resource `id` of `module` (Platform/Win32/ResourceApi.h); null
// when there is none or it is no bitmap.
HBITMAP LoadBitmapA(HMODULE module, LPCSTR name);
// A bitmap's width and height; false for a handle that names none.
BOOL GetBitmapDimension(HBITMAP bitmap, LONG* width, LONG* height);
BOOL DeleteObject(HBITMAP bitmap);

} // namespace Qvt::Win32

#pragma GCC visibility pop
