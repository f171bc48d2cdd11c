#include "Platform/Ui/ThemeEngine.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>

#include <zlib.h>

#include <cstring>
#include <new>

#include "Base/QvtAssert.h"
#include "Platform/Ui/UiApplication.h"

namespace Qvt::Ui {
namespace {

uint32_t ReadWord(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

const QColor kDisabledText(128, 128, 128);

// The Fusion style this module gave the application; null until then, or
// once the application has another.
QPointer<QStyle> gFusion;

// Fusion fills the boxes of check boxes, radio buttons and checkable group
// boxes with the palette's base and marks them in its text colour, which a
// sheet cannot set for them: the palette takes both from the skin's fields
// (an edit under the sheet), so a dark skin has no white boxes.
void TakeFieldColours(const QString& sheet, QPalette& palette)
{
    QLineEdit field;
    field.setStyleSheet(sheet);
    field.ensurePolished();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, field.palette().color(group, QPalette::Base));
        palette.setColor(group, QPalette::Text, field.palette().color(group, QPalette::Text));
    }
}

// Fusion, its own palette with grey disabled text, and `sheet` over it.
// The palette comes first: the sheet's polish keeps the colours of the
// palette it meets. Setting what is already set is skipped: every program
// has two skin forms that apply the same look, and each change repolishes
// every window.
void ApplyLook(const QString& sheet)
{
    QApplication* application = Application();
    QVT_ASSERT(application != nullptr);
    if (gFusion.isNull()) {
        gFusion = QStyleFactory::create(QStringLiteral("Fusion"));
        QApplication::setStyle(gFusion);
    }
    QPalette palette = gFusion->standardPalette();
    if (!sheet.isEmpty())
        TakeFieldColours(sheet, palette);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, kDisabledText);
    if (QApplication::palette() != palette)
        QApplication::setPalette(palette);
    if (application->styleSheet() != sheet)
        application->setStyleSheet(sheet);
}

} // namespace

bool DecodeSkin(const void* data, size_t size, std::string& sheet)
{
    sheet.clear();
    if (data == nullptr || size < kSkinHeaderBytes || size - kSkinHeaderBytes > UINT32_MAX)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const uint32_t length = ReadWord(bytes + 8);
    if (ReadWord(bytes) != kSkinMagic || ReadWord(bytes + 4) != kSkinFormatVersion || length > kMaxSkinSheetBytes)
        return false;
    try {
        sheet.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }

    // One stream that fills the sheet exactly and ends with the data.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(bytes + kSkinHeaderBytes);
    stream.avail_in = static_cast<uInt>(size - kSkinHeaderBytes);
    stream.next_out = reinterpret_cast<Bytef*>(sheet.data());
    stream.avail_out = length;
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    inflateEnd(&stream);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(sheet.data()), static_cast<uInt>(length)));
    if (!whole || crc != ReadWord(bytes + 12)) {
        sheet.clear();
        return false;
    }
    return true;
}

bool LoadSkinTheme(const void* data, size_t size)
{
    std::string sheet;
    if (!DecodeSkin(data, size, sheet))
        return false;
    ApplyLook(QString::fromUtf8(sheet.data(), static_cast<qsizetype>(sheet.size())));
    return true;
}

void SelectBuiltInTheme()
{
    ApplyLook(QString());
}

} // namespace Qvt::Ui
