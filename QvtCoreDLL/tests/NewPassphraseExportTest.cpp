// The new-passphrase dialog through the core library's export, as a host
// program calls it: what is typed twice reaches the caller's buffer as code
// page 936 bytes and a zero, whole or not at all.
#include <gtest/gtest.h>

#include <QPushButton>

#include <array>
#include <string>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/QvtCoreExports.h"

namespace Qvt::Core {
namespace {

using Ui::test::CDialogDriver;

constexpr char kUntouched = '\xAA';

TEST(NewPassphraseExport, HandsOutWhatWasTypedTwiceOrNothing)
{
    OverrideDLLApplication(&Ui::test::TestApplication());
    const struct {
        const char* name;
        QString first, second;
        bool okEnabled; // once both are typed; otherwise the user cancels
        uint32_t size;
        CErrorState result;
        std::string buffer; // its first `size` bytes afterwards
    } cases[] = {
        {"code page 936 bytes and a zero", QStringLiteral("密码ok"), QStringLiteral("密码ok"), true, 8, {},
         std::string("\xC3\xDC\xC2\xEBok\0\0", 8)},
        {"unequal entries", QStringLiteral("abcd"), QStringLiteral("abce"), false, 8, CErrorState(-99987, 0),
         std::string(8, kUntouched)},
        {"three bytes twice", QStringLiteral("abc"), QStringLiteral("abc"), false, 8, CErrorState(-99987, 0),
         std::string(8, kUntouched)},
        {"no room for the zero", QStringLiteral("abcd"), QStringLiteral("abcd"), true, 4, CErrorState(-99980, 0),
         std::string(4, kUntouched)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDialogDriver driver;
        driver.Expect("frmNewPassphrase", [&](QWidget& w) {
            CDialogDriver::Type(w, "edtPassphrase", c.first);
            CDialogDriver::Type(w, "edtPassphrase2", c.second);
            auto* ok = w.findChild<QPushButton*>(QStringLiteral("btnOk"));
            ASSERT_NE(ok, nullptr);
            EXPECT_EQ(ok->isEnabled(), c.okEnabled);
            CDialogDriver::Click(w, c.okEnabled ? "btnOk" : "btnCancel");
        });
        std::array<char, 16> buffer;
        buffer.fill(kUntouched);
        EXPECT_EQ(QvtAskNewPassphrase(buffer.data(), c.size), c.result);
        EXPECT_EQ(std::string(buffer.data(), c.size), c.buffer);
        EXPECT_EQ(buffer[c.size], kUntouched);
    }
}

} // namespace
} // namespace Qvt::Core
