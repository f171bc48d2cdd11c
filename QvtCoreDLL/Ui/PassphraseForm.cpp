/*
 * Builds the passphrase prompt. It is a fixed 400×180 form with a drawn key picture, a label
 * naming what is asked for, a masked edit, a hint line, a read-only box and OK and Cancel buttons.
 * The setters (key info, read-only options, hint) are meant to be called before Execute shows the
 * form modally. Afterwards the owner reads the passphrase, its error and the read-only choice. OK
 * stays disabled until the edit holds a character. The hint line swaps to a Caps Lock warning
 * whenever Caps Lock is on.
 */
#include "QvtCoreDLL/Ui/PassphraseForm.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cstring>

#include "Platform/Ui/CapsLock.h"
#include "Platform/Ui/PasswordEdit.h"
#include "Shared/include/Halvorn/KeyInfoText.h"

namespace Qvt {
namespace {

constexpr int kPassphraseWidth = 400;
constexpr int kPassphraseHeight = 180;

// A key: a ring for the bow, a shaft with two bits.
QPixmap KeyPicture()
{
    // A 48×48 picture, filled transparent so only the key shows over the form.
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor gold(214, 168, 48);
    const QColor edge(130, 96, 16);
    painter.setPen(QPen(edge, 1.5));
    painter.setBrush(gold);
    QPainterPath bow;
    bow.addEllipse(QPointF(14, 16), 11, 11);
    QPainterPath hole;
    hole.addEllipse(QPointF(11, 13), 3.5, 3.5);
    // The bow is a ring: a circle of radius 11 at (14, 16) with a hole of radius 3.5 at (11, 13)
    // cut out of it.
    painter.drawPath(bow.subtracted(hole));
    QPainterPath shaft;
    // The shaft runs from x 22 to 44 at y 22–28. The bits hang below it at x 34–38 down to y 36
    // and at x 40–44 down to y 39.
    shaft.addRect(22, 22, 22, 6);
    shaft.addRect(34, 28, 4, 8);
    shaft.addRect(40, 28, 4, 11);
    painter.translate(0, 0);
    // Simplifying merges the three overlapping rectangles into one outline, so the pen draws no
    // edges inside the key.
    painter.drawPath(shaft.simplified());
    return picture;
}

// A text field of the key-info record.
QString FieldText(const uint8_t* field, size_t size)
{
    // The field's size bounds the read, so a field lacking its zero is still read only within its
    // own bytes.
    return QString::fromStdString(KeyInfoText(reinterpret_cast<const char*>(field), size));
}

} // namespace

TfrmPassphrase::TfrmPassphrase() : Ui::TForm(nullptr, "frmPassphrase", kPassphraseWidth, kPassphraseHeight)
{
    setWindowTitle(QStringLiteral("请输入密码"));

    imgImage = new QLabel(this);
    imgImage->setObjectName(QStringLiteral("imgImage"));
    imgImage->setGeometry(16, 16, 48, 48);
    imgImage->setPixmap(KeyPicture());

    lblPassphrase = new QLabel(QStringLiteral("镜像密码:"), this);
    lblPassphrase->setObjectName(QStringLiteral("lblPassphrase"));
    lblPassphrase->setGeometry(80, 10, 304, 34);
    lblPassphrase->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    lblPassphrase->setWordWrap(true);

    edtPassphrase = new Ui::CPasswordEdit(this);
    edtPassphrase->setObjectName(QStringLiteral("edtPassphrase"));
    edtPassphrase->setGeometry(80, 48, 304, 24);
    // At most 128 characters can be typed.
    edtPassphrase->SetMaxLength(128);
    lblPassphrase->setBuddy(edtPassphrase);

    lblTitle = new QLabel(QStringLiteral("提示:"), this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setGeometry(80, 80, 36, 18);

    lblHintMessage = new QLabel(QStringLiteral("请输入镜像的访问密码"), this);
    lblHintMessage->setObjectName(QStringLiteral("lblHintMessage"));
    lblHintMessage->setGeometry(118, 80, 266, 34);
    lblHintMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblHintMessage->setWordWrap(true);

    ckbIsReadOnly = new QCheckBox(QStringLiteral("只读方式装载镜像"), this);
    ckbIsReadOnly->setObjectName(QStringLiteral("ckbIsReadOnly"));
    ckbIsReadOnly->setGeometry(80, 116, 304, 20);

    btnOK = new QPushButton(QStringLiteral("确定(&K)"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(214, 146, 80, 25);
    // Starts disabled, because the edit starts empty; edtPassphraseChange enables it.
    btnOK->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(304, 146, 80, 25);

    SetButtonResult(btnOK, Ui::mrOk);
    SetButtonResult(btnCancel, Ui::mrCancel);
    SetDefaultButton(btnOK);
    SetCancelButton(btnCancel);
    // Key preview is on for FormKeyUp, which watches for Caps Lock.
    SetKeyPreview(true);

    // The box's handler also runs when the program checks it.
    QObject::connect(ckbIsReadOnly, &QCheckBox::toggled, this, [this] { ckbIsReadOnlyClick(); });
    edtPassphrase->OnChange = [this] { edtPassphraseChange(); };
    QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });

    edtPassphrase->setFocus(Qt::OtherFocusReason);
    // mHint is still empty here, so the hint line shows only if Caps Lock is already on.
    UpdateHint();
}

void TfrmPassphrase::SetKeyInfo(const uint8_t* record)
{
    // `record` must point to at least 324 bytes (kKeyInfoSize). Only the first 32, the identifier,
    // decide whether it is used.
    if (std::all_of(record, record + kKeyInfoIdSize, [](uint8_t b) { return b == 0; }))
        return;
    std::memcpy(mKeyInfo.data(), record, kKeyInfoSize);
    // The name is read from bytes 32–160 and the location from bytes 195–323.
    const QString name = FieldText(mKeyInfo.data() + kKeyInfoNameOffset, kKeyInfoNameField);
    const QString location = FieldText(mKeyInfo.data() + kKeyInfoLocationOffset, kKeyInfoLocationField);
    lblPassphrase->setText(QStringLiteral("请输入") + location + QStringLiteral("中") + name +
                           QStringLiteral("的密码"));
}

void TfrmPassphrase::ShowReadOnlyOption(bool show)
{
    ckbIsReadOnly->setVisible(show);
}

void TfrmPassphrase::SetForceReadOnly(bool force)
{
    mForceReadOnly = force;
    if (force) {
        // setChecked emits toggled when the box changes, so ckbIsReadOnlyClick sets mReadOnly to
        // true as well; disabling the box keeps the user from undoing it.
        ckbIsReadOnly->setChecked(true);
        ckbIsReadOnly->setEnabled(false);
    }
}

void TfrmPassphrase::SetHint(std::string_view hint)
{
    // The size is passed explicitly, so the view need not end with a zero.
    mHint = QString::fromUtf8(hint.data(), static_cast<qsizetype>(hint.size()));
    lblHintMessage->setText(mHint);
    // Called after setting the text, so that a Caps Lock warning already on takes the hint's place
    // at once.
    UpdateHint();
}

void TfrmPassphrase::UpdateHint()
{
    // The warning wins over the hint. When neither applies, the text is empty and both the "提示:"
    // title and the message are hidden.
    const QString text = Ui::IsCapsLockOn() ? QStringLiteral("注意, 字符大小写转换键已激活") : mHint;
    lblTitle->setVisible(!text.isEmpty());
    lblHintMessage->setVisible(!text.isEmpty());
    lblHintMessage->setText(text);
}

bool TfrmPassphrase::Execute()
{
    // Cancel, Escape or closing the window all give something other than mrOk, and so false.
    return ShowModal() == Ui::mrOk;
}

void TfrmPassphrase::FormKeyUp(QKeyEvent* key)
{
    // Only the Caps Lock key's release re-reads the lock state.
    if (key->key() == Qt::Key_CapsLock)
        UpdateHint();
}

void TfrmPassphrase::ckbIsReadOnlyClick()
{
    mReadOnly = ckbIsReadOnly->isChecked();
}

void TfrmPassphrase::edtPassphraseChange()
{
    // An empty edit disables OK again, so the prompt cannot confirm an empty passphrase.
    btnOK->setEnabled(edtPassphrase->Length() >= 1);
}

void TfrmPassphrase::btnOKClick()
{
    // From mask to mask: the edit's characters never exist in plain text
    // outside the secure strings.
    mPassphraseError = mPassphrase.AssignSecure(edtPassphrase->Secret());
    // Clearing the edit leaves the typed characters in the secure string alone. The owner checks
    // mPassphraseError after Execute.
    edtPassphrase->Clear();
}

} // namespace Qvt
