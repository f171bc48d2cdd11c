// The new-version dialog: what is new in the newer version, and a button
// that opens its download page in the user's browser. The news is shown as
// plain text; the page opens only when it is an https address and only
// when the user presses the button.
#pragma once

#include <string>

#include "Platform/Ui/Form.h"

class QPushButton;
class QTextEdit;

namespace Qvt {

class TfrmNewVersionNotify : public Ui::TForm {
public:
    TfrmNewVersionNotify();

    // Keeps the address, shows the news (reply bytes, code page 936; rich
    // text stripped to its text) and shows the dialog modally.
    int ShowNews(const std::string& address, const std::string& news);
    // The same without showing, for whoever shows the dialog itself.
    void SetNews(const std::string& address, const std::string& news);

private:
    void btnUpdateNowClick();

    QTextEdit* redtMessage;
    QPushButton* btnUpdateNow;
    QPushButton* btnCancel;

    std::string mAddress;
};

} // namespace Qvt
