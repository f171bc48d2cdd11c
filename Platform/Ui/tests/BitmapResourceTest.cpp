// Bitmap resources: a resource library's device-independent bitmap becomes
// the picture it holds; anything else gives no picture.
#include <gtest/gtest.h>

#include <QImage>

#include <array>

#include "Base/LittleEndian.h"
#include "Platform/Ui/BitmapResource.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt::Ui {
namespace {

using namespace Win32;

// A 2 x 2, 24-bit bitmap, bottom-up, rows padded to 4 bytes: red, green on
// the bottom row; blue, white on the top.
std::array<BYTE, 40 + 16> TwoByTwo()
{
    std::array<BYTE, 56> dib{};
    StoreLE32(dib.data(), 40);
    StoreLE32(dib.data() + 4, 2);
    StoreLE32(dib.data() + 8, 2);
    StoreLE16(dib.data() + 12, 1);
    StoreLE16(dib.data() + 14, 24);
    StoreLE32(dib.data() + 20, 16);
    const BYTE pixels[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    std::copy(std::begin(pixels), std::end(pixels), dib.begin() + 40);
    return dib;
}

TEST(BitmapResource, ABitmapResourceBecomesItsPicture)
{
    test::TestApplication();
    const auto dib = TwoByTwo();
    const BYTE notABitmap[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const SResourceEntry entries[] = {
        {2, 30000, dib.data(), static_cast<DWORD>(dib.size())},
        {2, 30001, notABitmap, sizeof(notABitmap)},
        {10, 30002, dib.data(), static_cast<DWORD>(dib.size())},
    };
    const SResourceModule module{kResourceModuleMagic, entries, 3};

    const QImage image = LoadBitmapResource(ResourceModuleHandle(module), 30000).toImage();
    ASSERT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixelColor(0, 1), QColor(255, 0, 0));
    EXPECT_EQ(image.pixelColor(1, 1), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(1, 0), QColor(255, 255, 255));

    EXPECT_TRUE(LoadBitmapResource(ResourceModuleHandle(module), 30001).isNull());
    EXPECT_TRUE(LoadBitmapResource(ResourceModuleHandle(module), 30002).isNull()); // data, not a bitmap
    EXPECT_TRUE(LoadBitmapResource(ResourceModuleHandle(module), 1).isNull());
    EXPECT_TRUE(LoadBitmapResource(nullptr, 30000).isNull());
}

} // namespace
} // namespace Qvt::Ui
