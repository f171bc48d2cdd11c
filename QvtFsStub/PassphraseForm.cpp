/*
 * Shows the folder and passphrase question, and AskPassphrase hands its answer back. Every change
 * to either edit runs edtPassphraseChange. It turns OK on only for an existing folder with a
 * passphrase, shows the missing-folder note, and copies both edits into mFolder and mPassphrase,
 * so the answer is what the edits held at the last change. Execute and the browse button put a
 * folder in through SetFolderText and then call that handler themselves, so the state does not
 * depend on a change signal.
 */
#include "QvtFsStub/PassphraseForm.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

#include "Platform/Ui/FileDialog.h"
#include "Platform/Ui/PasswordEdit.h"
#include "QvtFsStub/DialogControls.h"

namespace Qvt {
namespace {

constexpr int kWidth = 386;
constexpr int kHeight = 142;
// The folder edit's typing limit in characters; SetFolderText raises it for a longer path that is
// handed in.
constexpr int kFolderCharacters = 128;

// The browser taken when the constructor is given none.
QString BrowseWithDialog(QWidget* owner)
{
    return Ui::SelectDirectory(owner, QStringLiteral("选择目录"), QStringLiteral("ExtractTarget"));
}

// A sealed parcel: a box with a band and a padlock.
QPixmap ParcelPicture()
{
    // Drawn on a transparent background to fit imgImage's 48 by 48 label, in an order that
    // matters: the band is painted over the box, and the padlock body over the shackle. Qt counts
    // arc angles in sixteenths of a degree, so 0 to 180 * 16 draws the upper half of the ellipse,
    // whose ends at y 13 meet the top of the body.
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 84, 36), 1.5));
    painter.setBrush(QColor(214, 170, 110));
    painter.drawRect(QRectF(4, 14, 34, 28));
    painter.setBrush(QColor(170, 40, 40));
    painter.drawRect(QRectF(18, 14, 6, 28));
    painter.setPen(QPen(QColor(90, 90, 90), 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(31, 6, 12, 14), 0, 180 * 16);
    painter.setPen(QPen(QColor(130, 96, 16), 1));
    painter.setBrush(QColor(230, 186, 60));
    painter.drawRoundedRect(QRectF(28, 13, 18, 14), 2, 2);
    return picture;
}

} // namespace

TfrmPassphrase::TfrmPassphrase(FolderBrowser browser)
    : Ui::TForm(nullptr, "frmPassphrase", kWidth, kHeight), mBrowser(browser != nullptr ? browser : &BrowseWithDialog)
{
    setWindowTitle(QStringLiteral("请输入解密密码"));
    using FsStub::MakeButton;
    using FsStub::MakeLabel;

    imgImage = MakeLabel(this, "imgImage", {}, {12, 14, 48, 48});
    imgImage->setPixmap(ParcelPicture());

    Label1 = MakeLabel(this, "Label1", QStringLiteral("保存到:"), {72, 12, 120, 18});
    edtSelectedDir = new QLineEdit(this);
    edtSelectedDir->setObjectName(QStringLiteral("edtSelectedDir"));
    edtSelectedDir->setGeometry(72, 32, 270, 24);
    edtSelectedDir->setMaxLength(kFolderCharacters);
    btnSelectDir = MakeButton(this, "btnSelectDir", QStringLiteral("..."), {348, 31, 26, 26});
    Label1->setBuddy(edtSelectedDir);

    lblPassphrase = MakeLabel(this, "lblPassphrase", QStringLiteral("解密密码:"), {72, 60, 120, 18});
    edtPassphrase = new Ui::CPasswordEdit(this);
    edtPassphrase->setObjectName(QStringLiteral("edtPassphrase"));
    edtPassphrase->setGeometry(72, 80, 302, 24);
    edtPassphrase->SetMaxBytes(kMaxPassphraseBytes);
    lblPassphrase->setBuddy(edtPassphrase);

    lblFolderMissing = MakeLabel(this, "lblFolderMissing", QStringLiteral("该文件夹不存在"), {72, 114, 132, 18});
    lblFolderMissing->setStyleSheet(QStringLiteral("color: #b00000"));
    lblFolderMissing->hide();

    btnOK = MakeButton(this, "btnOK", QStringLiteral("确定(&K)"), {210, 110, 80, 25});
    // Off until edtPassphraseChange finds both a folder and a passphrase.
    btnOK->setEnabled(false);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("取消(&C)"), {294, 110, 80, 25});
    SetButtonResult(btnOK, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnOK);
    SetCancelButton(btnCancel);

    setTabOrder(edtSelectedDir, btnSelectDir);
    setTabOrder(btnSelectDir, edtPassphrase);
    setTabOrder(edtPassphrase, btnOK);
    setTabOrder(btnOK, btnCancel);

    QObject::connect(edtSelectedDir, &QLineEdit::textChanged, this, [this] { edtPassphraseChange(); });
    // The password edit reports changes through its OnChange callback rather than a signal.
    edtPassphrase->OnChange = [this] { edtPassphraseChange(); };
    QObject::connect(btnSelectDir, &QPushButton::clicked, this, [this] { btnSelectDirClick(); });
    // Focus starts on the passphrase, below the folder that Execute fills in.
    edtPassphrase->setFocus(Qt::OtherFocusReason);
}

// The edit's characters and the form's copy are wiped by their own
// destructors.
TfrmPassphrase::~TfrmPassphrase() = default;

bool TfrmPassphrase::Execute(const QString& folder)
{
    SetFolderText(folder);
    edtPassphraseChange();
    return ShowModal() == Ui::mrOk;
}

void TfrmPassphrase::edtPassphraseChange()
{
    const QString folder = edtSelectedDir->text();
    // An empty folder text counts as absent without asking the file system.
    const bool folderThere = !folder.isEmpty() && QFileInfo(folder).isDir();
    btnOK->setEnabled(folderThere && edtPassphrase->Length() > 0);
    // The note shows only for a typed folder that is not there; an empty text keeps OK off without
    // it.
    lblFolderMissing->setVisible(!folder.isEmpty() && !folderThere);
    // A copy that fails leaves the form's passphrase empty, which the
    // archive then refuses.
    static_cast<void>(mPassphrase.AssignSecure(edtPassphrase->Secret()));
    // Kept even when the folder is missing; OK is then off, so a confirmed dialog's folder existed
    // at the last change.
    mFolder = folder;
}

void TfrmPassphrase::btnSelectDirClick()
{
    const QString chosen = mBrowser(this);
    // Nothing chosen leaves the folder text as it was.
    if (chosen.isEmpty())
        return;
    SetFolderText(chosen);
    edtPassphraseChange();
}

void TfrmPassphrase::SetFolderText(const QString& folder)
{
    // The default folder and the browser may hand over a longer path than
    // typing takes.
    edtSelectedDir->setMaxLength(std::max<int>(kFolderCharacters, static_cast<int>(folder.size())));
    // The limit is set first because QLineEdit cuts text longer than its maximum. A 200-character
    // path sets the limit to 200, while a 40-character one leaves it at 128.
    edtSelectedDir->setText(folder);
}

CErrorState AskPassphrase(QString& folder, CSecureArray<char>& passphrase, FolderBrowser browser)
{
    TfrmPassphrase dialog(browser);
    // Cancel, closing and any other end but OK all give eQvtError_Cancelled, with `folder` and
    // `passphrase` untouched.
    if (!dialog.Execute(folder))
        return CErrorState(eQvtError_Cancelled);
    folder = dialog.Folder();
    // Only OK gets here; CopyTo fills the caller's array, and its error, if any, is the answer.
    return dialog.Passphrase().CopyTo(passphrase);
}

} // namespace Qvt
