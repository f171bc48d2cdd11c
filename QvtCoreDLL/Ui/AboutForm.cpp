/*
 * Builds the About box as a fixed 400×250 form: the resource library's bitmap fills it, and labels
 * for the name, version, address and maker sit over its right part. Two buttons line the bottom.
 * The constructor makes, places and wires every control, then FormCreate fills in the texts. A
 * click on the address label opens it through the shell, and the check button runs the caller's
 * callback when one was given.
 */
#include "QvtCoreDLL/Ui/AboutForm.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <utility>

#include "External/QvtResDLL/QvtResDLL.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/BitmapResource.h"
#include "Platform/Win32/ShellApi.h"

namespace Qvt {
namespace {

constexpr int kAboutWidth = 400;
constexpr int kAboutHeight = 250;

// A label that runs `click` when the left button is released over it.
class CLinkLabel final : public QLabel {
public:
    CLinkLabel(QWidget* parent, std::function<void()> click) : QLabel(parent), mClick(std::move(click)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must fall inside the label, so a press that is dragged off before release
        // does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            mClick();
    }

private:
    std::function<void()> mClick;
};

// Only names and places the label, then hands it back, so each label is created, named and laid
// out in one expression.
QLabel* TransparentLabel(QLabel* label, const char* name, int x, int y, int width, int height)
{
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(x, y, width, height);
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(std::function<void()> checkForNewVersion)
    : Ui::TForm(nullptr, "frmAbout", kAboutWidth, kAboutHeight), mCheckForNewVersion(std::move(checkForNewVersion))
{
    // Made first so that it stacks below the later siblings; the labels made after it are drawn
    // over the picture.
    imgImage = new QLabel(this);
    imgImage->setObjectName(QStringLiteral("imgImage"));
    imgImage->setGeometry(0, 0, kAboutWidth, kAboutHeight);
    imgImage->setPixmap(Ui::LoadBitmapResource(GetResDLLHandle(), kAboutBitmapId));

    lblAppName = TransparentLabel(new QLabel(this), "lblAppName", 140, 30, 240, 30);
    QFont large = font();
    large.setBold(true);
    large.setPointSize(16);
    lblAppName->setFont(large);
    lblVersion = TransparentLabel(new QLabel(this), "lblVersion", 140, 70, 240, 18);
    // The lambda captures this form, and lblURLClick needs no state beyond the fixed address.
    lblURL = TransparentLabel(new CLinkLabel(this, [this] { lblURLClick(); }), "lblURL", 140, 96, 240, 18);
    lblURL->setCursor(Qt::PointingHandCursor);
    QFont link = font();
    link.setUnderline(true);
    lblURL->setFont(link);
    QPalette blue = lblURL->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lblURL->setPalette(blue);
    lblMaker = TransparentLabel(new QLabel(this), "lblMaker", 140, 122, 240, 18);

    tblCheckUpdate = new QPushButton(QStringLiteral("检测新版本(&R)"), this);
    tblCheckUpdate->setObjectName(QStringLiteral("tblCheckUpdate"));
    tblCheckUpdate->setGeometry(180, 210, 110, 25);
    btnOK = new QPushButton(QStringLiteral("确定(&K)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(300, 210, 80, 25);

    // btnOK is the only button with a modal result and is set as both the default and the cancel
    // button, so every closing path it serves ends with mrOk.
    SetButtonResult(btnOK, Ui::mrOk);
    SetDefaultButton(btnOK);
    SetCancelButton(btnOK);
    QObject::connect(tblCheckUpdate, &QPushButton::clicked, this, [this] { tblCheckUpdateClick(); });
    // Runs last, because it writes into labels that must already exist.
    FormCreate();
}

void TfrmAbout::FormCreate()
{
    setWindowTitle(QStringLiteral("关于 - Ormavel"));
    lblAppName->setText(QStringLiteral("Ormavel"));
    lblVersion->setText(QStringLiteral("版本  2.10.00.89"));
    lblURL->setText(QString::fromLatin1(kMakerWebAddress));
    lblMaker->setText(QStringLiteral("Brennix 软件工作室 版权所有"));
}

void TfrmAbout::lblURLClick()
{
    // A shell that cannot open the address leaves nothing to report.
    Win32::ShellExecuteA(Win32::GetDesktopWindow(), "open", kMakerWebAddress, nullptr, nullptr, Win32::SW_SHOWNORMAL);
}

void TfrmAbout::tblCheckUpdateClick()
{
    // An empty callback is allowed and makes the button do nothing.
    if (mCheckForNewVersion)
        mCheckForNewVersion();
}

} // namespace Qvt
