// The About box: the product's name, version and web address over the
// resource library's picture, with a button that checks for a newer
// version. The address opens in the user's browser through the shell.
#pragma once

#include <functional>

#include "Platform/Ui/Form.h"

class QLabel;
class QPushButton;

namespace Qvt {

// The maker's web address, which the About box shows and opens.
inline constexpr const char* kMakerWebAddress = "https://brennix.example/";

class TfrmAbout : public Ui::TForm {
public:
    // `checkForNewVersion` runs when the user asks for a version check.
    explicit TfrmAbout(std::function<void()> checkForNewVersion);

private:
    void FormCreate();
    void lblURLClick();
    void tblCheckUpdateClick();

    QLabel* imgImage;
    QLabel* lblAppName;
    QLabel* lblVersion;
    QLabel* lblURL;
    QLabel* lblMaker;
    QPushButton* btnOK;
    QPushButton* tblCheckUpdate;

    std::function<void()> mCheckForNewVersion;
};

} // namespace Qvt
