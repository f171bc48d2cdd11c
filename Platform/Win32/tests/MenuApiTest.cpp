// Menus filled and read by position and by command, captions read into
// buffers of every size that matters, submenus destroyed with their menu,
// handles that name nothing refused, and bitmaps loaded from a module's
// resources.
#include <gtest/gtest.h>

#include <string>

#include "Platform/Win32/MenuApi.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt::Win32 {
namespace {

// Every info structure starts zeroed with cbSize set, so only the members named in the mask carry
// anything.
MENUITEMINFOA Info(UINT mask)
{
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = mask;
    return info;
}

// MIIM_TYPE with a zero fType makes a string item, so dwTypeData is read as its caption. The
// position argument counts items, not command ids.
void InsertString(HMENU menu, UINT position, UINT id, const char* caption)
{
    MENUITEMINFOA info = Info(MIIM_ID | MIIM_TYPE);
    info.wID = id;
    info.dwTypeData = const_cast<char*>(caption);
    ASSERT_TRUE(InsertMenuItemA(menu, position, TRUE, &info));
}

// Builds one line naming every item in position order: "-" for a separator and "caption:id"
// otherwise, each followed by a space.
std::string Captions(HMENU menu)
{
    std::string text;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        char caption[64];
        MENUITEMINFOA info = Info(MIIM_TYPE | MIIM_ID);
        info.dwTypeData = caption;
        // cch gives the buffer's size in bytes: room for 63 caption bytes and the NUL.
        info.cch = sizeof caption;
        EXPECT_TRUE(GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info));
        text += (info.fType & MFT_SEPARATOR) ? std::string("-") : caption + std::string(":") + std::to_string(info.wID);
        text += " ";
    }
    return text;
}

TEST(MenuApiTest, ItemsGoWhereTheirPositionSaysAndReadBackWhole)
{
    const HMENU menu = CreatePopupMenu();
    const HMENU sub = CreatePopupMenu();
    // Position 99 lies past the end and appends, position 1 goes between the two, and the
    // separator at 0 pushes everything down. That leaves separator, 10, 11, 12.
    InsertString(menu, 0, 10, "打开(&O)");
    InsertString(menu, 99, 12, "End");
    InsertString(menu, 1, 11, "Middle");
    MENUITEMINFOA separator = Info(MIIM_FTYPE);
    separator.fType = MFT_SEPARATOR;
    ASSERT_TRUE(InsertMenuItemA(menu, 0, TRUE, &separator));
    InsertString(sub, 0, 20, "Inner");
    MENUITEMINFOA popup = Info(MIIM_ID | MIIM_STRING | MIIM_SUBMENU | MIIM_STATE | MIIM_CHECKMARKS | MIIM_DATA);
    popup.wID = 13;
    popup.hSubMenu = sub;
    popup.fState = MFS_CHECKED | MFS_GRAYED;
    popup.hbmpChecked = reinterpret_cast<HBITMAP>(0x77);
    popup.dwItemData = 5;
    popup.dwTypeData = const_cast<char*>("Popup");
    // FALSE makes 12 a command id rather than a position, so the popup lands before "End", at
    // position 3.
    ASSERT_TRUE(InsertMenuItemA(menu, 12, FALSE, &popup)); // before the item with id 12
    EXPECT_EQ(Captions(menu), "- 打开(&O):10 Middle:11 Popup:13 End:12 ");

    MENUITEMINFOA read = Info(MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_DATA);
    // The item read is 20, and it carries no submenu of its own.
    ASSERT_TRUE(GetMenuItemInfoA(menu, 20, FALSE, &read)); // found in the submenu
    EXPECT_EQ(read.wID, 20u);
    EXPECT_EQ(read.hSubMenu, nullptr);
    ASSERT_TRUE(GetMenuItemInfoA(menu, 3, TRUE, &read));
    EXPECT_EQ(read.hSubMenu, sub);
    EXPECT_EQ(read.fState, MFS_CHECKED | MFS_GRAYED);
    // The checked bitmap comes back as the value given, and the unchecked one reads back null
    // because it was never set.
    EXPECT_EQ(read.hbmpChecked, reinterpret_cast<HBITMAP>(0x77));
    EXPECT_EQ(read.hbmpUnchecked, nullptr);
    EXPECT_EQ(read.dwItemData, 5u);

    // Captions: the length without a buffer, cut to cch - 1 bytes, whole.
    struct Case {
        UINT cch;
        bool buffer;
        const char* text;
    };
    // Position 2 is "Middle". cch 1 leaves only the NUL, cch 4 gives "Mid" plus the NUL, and cch 7
    // fits all six bytes. cch reads back as 6 every time, also with no buffer, where the array
    // keeps "untouched".
    for (const Case& c : {Case{0, false, ""}, Case{1, true, ""}, Case{4, true, "Mid"}, Case{7, true, "Middle"}}) {
        char caption[16] = "untouched";
        MENUITEMINFOA info = Info(MIIM_STRING);
        info.dwTypeData = c.buffer ? caption : nullptr;
        info.cch = c.cch;
        ASSERT_TRUE(GetMenuItemInfoA(menu, 2, TRUE, &info));
        EXPECT_EQ(info.cch, 6u);
        EXPECT_STREQ(caption, c.buffer ? c.text : "untouched") << c.cch;
    }

    // Destroying the menu destroys its submenu; neither handle works after.
    ASSERT_TRUE(DestroyMenu(menu));
    // -1 from GetMenuItemCount marks a handle that no longer names a menu.
    EXPECT_EQ(GetMenuItemCount(menu), -1);
    EXPECT_EQ(GetMenuItemCount(sub), -1);
    // The submenu went with its parent, so destroying it again fails.
    EXPECT_FALSE(DestroyMenu(sub));
    MENUITEMINFOA info = Info(MIIM_ID);
    EXPECT_FALSE(InsertMenuItemA(menu, 0, TRUE, &info));
    EXPECT_FALSE(GetMenuItemInfoA(menu, 0, TRUE, &info));
}

TEST(MenuApiTest, MissingItemsAndBadArgumentsFail)
{
    const HMENU menu = CreatePopupMenu();
    InsertString(menu, 0, 1, "One");
    MENUITEMINFOA info = Info(MIIM_ID);
    // Position 1 lies past the only item, and no item has command 2, so reading either one or
    // inserting before command 2 fails.
    EXPECT_FALSE(GetMenuItemInfoA(menu, 1, TRUE, &info));
    EXPECT_FALSE(GetMenuItemInfoA(menu, 2, FALSE, &info));
    EXPECT_FALSE(InsertMenuItemA(menu, 2, FALSE, &info));
    // A null info, a cbSize of 8 and a submenu handle that names no menu are each refused.
    EXPECT_FALSE(InsertMenuItemA(menu, 0, TRUE, nullptr));
    info.cbSize = 8;
    EXPECT_FALSE(GetMenuItemInfoA(menu, 0, TRUE, &info));
    MENUITEMINFOA sub = Info(MIIM_SUBMENU);
    sub.hSubMenu = reinterpret_cast<HMENU>(0x5);
    EXPECT_FALSE(InsertMenuItemA(menu, 0, TRUE, &sub));
    // None of the refused inserts added an item.
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    EXPECT_TRUE(DestroyMenu(menu));
}

TEST(MenuApiTest, BitmapsTellTheSizeOfTheirResource)
{
    // A 40-byte BITMAPINFOHEADER giving width 14, height 13, one plane and 24 bits per pixel,
    // followed by zeroed room for pixels.
    BYTE dib[40 + 14 * 13 * 4] = {40, 0, 0, 0, 14, 0, 0, 0, 13, 0, 0, 0, 1, 0, 24, 0};
    // Bitmap 10000 is stored under type 2, the bitmap resource type. Id 7 exists only under type
    // 10, with just 4 bytes.
    const SResourceEntry entries[] = {{2, 10000, dib, sizeof dib}, {10, 7, dib, 4}};
    const SResourceModule module{kResourceModuleMagic, entries, 2};
    // ResourceModuleHandle turns the table above into a module handle; its count of 2 matches the
    // table's entries.
    const HBITMAP bitmap = LoadBitmapA(ResourceModuleHandle(module), MAKEINTRESOURCEA(10000));
    ASSERT_NE(bitmap, nullptr);
    LONG width = 0;
    LONG height = 0;
    ASSERT_TRUE(GetBitmapDimension(bitmap, &width, &height));
    EXPECT_EQ(width, 14);
    EXPECT_EQ(height, 13);
    // Id 7, which is present only under the other type, gives no bitmap, and neither does id 1,
    // which is not in the table.
    EXPECT_EQ(LoadBitmapA(ResourceModuleHandle(module), MAKEINTRESOURCEA(7)), nullptr);
    EXPECT_EQ(LoadBitmapA(ResourceModuleHandle(module), MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_TRUE(DeleteObject(bitmap));
    // A deleted bitmap handle is refused by a second delete and by GetBitmapDimension.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_FALSE(GetBitmapDimension(bitmap, &width, &height));
}

} // namespace
} // namespace Qvt::Win32
