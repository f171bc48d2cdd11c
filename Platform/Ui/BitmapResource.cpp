#include "Platform/Ui/BitmapResource.h"

#include <QByteArray>

#include "Base/LittleEndian.h"
#include "Platform/Win32/ResourceApi.h"

namespace Qvt::Ui {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

// The ".bmp" file of a resource's device-independent bitmap: the 14-byte
// file header, whose pixel offset counts the info header and the colour
// table, then the resource's bytes. Empty when the data are too short to be
// a bitmap.
QByteArray BitmapFile(const uint8_t* dib, uint32_t size)
{
    if (size < kInfoHeaderSize)
        return {};
    const uint32_t headerSize = LoadLE32(dib);
    const uint16_t bitCount = LoadLE16(dib + 14);
    const uint32_t compression = LoadLE32(dib + 16);
    uint32_t colours = LoadLE32(dib + 32);
    if (colours == 0 && bitCount <= 8)
        colours = 1u << bitCount;
    // Bit-field masks follow a 40-byte header.
    const uint32_t masks = (headerSize == kInfoHeaderSize && compression == 3) ? 12 : 0;
    const uint64_t pixels = uint64_t{headerSize} + masks + uint64_t{colours} * 4;
    if (headerSize < kInfoHeaderSize || pixels > size)
        return {};

    QByteArray file(kFileHeaderSize, '\0');
    auto* header = reinterpret_cast<uint8_t*>(file.data());
    header[0] = 'B';
    header[1] = 'M';
    StoreLE32(header + 2, static_cast<uint32_t>(kFileHeaderSize + size));
    StoreLE32(header + 10, static_cast<uint32_t>(kFileHeaderSize + pixels));
    file.append(reinterpret_cast<const char*>(dib), static_cast<qsizetype>(size));
    return file;
}

} // namespace

QPixmap LoadBitmapResource(Win32::HMODULE module, Win32::WORD id)
{
    const Win32::HRSRC resource = Win32::FindResourceA(module, Win32::MAKEINTRESOURCEA(id), Win32::RT_BITMAP);
    if (resource == nullptr)
        return {};
    const auto* data = static_cast<const uint8_t*>(Win32::LockResource(Win32::LoadResource(module, resource)));
    const QByteArray file = BitmapFile(data, Win32::SizeofResource(module, resource));
    QPixmap picture;
    if (!file.isEmpty())
        picture.loadFromData(file, "BMP");
    return picture;
}

} // namespace Qvt::Ui
