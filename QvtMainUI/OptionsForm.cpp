/*
 * Builds the console's options dialog in code: a tab control of four pages, each control placed at
 * fixed coordinates, then the Help, OK and Cancel buttons. The constructor connects the change
 * handlers, fills the lists from the core and loads the stored options, with mLoading set so that
 * the RC6 question stays silent while stored values are selected. ShownOptions reads every control
 * back into an SUserOptions, which btnOKClick saves once the proxy check passes. Text edits accept
 * only what code page 936 can hold, and untouched edits save the bytes kept in mLoaded unchanged.
 */
#include "QvtMainUI/OptionsForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QValidator>

#include <iterator>
#include <string>
#include <vector>

#include "Base/QvtMemory.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/OptionsRules.h"
#include "Shared/Cipher/CipherFactory.h"

namespace Qvt {
namespace {

// The size handed to the form; the tab control and buttons below are placed at absolute
// coordinates that fit inside it.
constexpr int kWidth = 412;
constexpr int kHeight = 252;

constexpr char kNoCompressText[] = "无算法(将不压缩)";
constexpr char kNoCipherText[] = "无算法(将不加密)";
constexpr char kWeakRc6Text[] = "RC6加密算法(弱: 32位密钥)";
constexpr char kWeakRc6Question[] =
    "RC6在本系统中只使用32位有效密钥，可被穷举破解，用它新建的镜像不安全。建议使用AES。是否仍然将RC6设为默认加密算法?";

// A compression level as a list item: the id is stored as item data and is what gets saved, and
// the text is what is shown.
struct SLevelEntry {
    int32_t id;
    const char* text;
};
constexpr SLevelEntry kCompressLevels[] = {
    {1, "最快压缩级别"}, {2, "较快压缩级别"}, {3, "标准压缩级别"}, {4, "较好压缩级别"}, {5, "最好压缩级别"},
};
// What the level list saves when nothing in it is chosen.
constexpr int32_t kUnchosenCompressLevel = 3;

// The list index of each text is the stored suspend action, so the order of these texts is part of
// what is saved.
constexpr const char* kSuspendActions[] = {"不卸载镜像", "卸载加密镜像", "卸载所有镜像"};
// The explicit bound ties the texts to kCheckPeriodItems, and more texts than that would not
// compile; the list index is what CheckPeriodItem and CheckPeriodDays map to and from the stored
// interval.
constexpr const char* kCheckPeriods[kCheckPeriodItems] = {"不检测", "每天", "每周", "每月"};
// The list index of each type is what proxyType stores, so reordering these texts changes the
// meaning of saved values.
constexpr const char* kProxyTypes[] = {"HTTP代理服务器", "SOCKS4代理服务器", "SOCKS4A代理服务器", "SOCKS5代理服务器"};
// The index of each text becomes its radio button's id, which is the stored close action.
constexpr const char* kCloseActions[] = {"关闭窗口并退出程序", "最小化窗口到系统托盘"};

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

using Ui::Place;

// The buddy takes the focus when the caption's '&' mnemonic is pressed; for example, the
// compression label's &P moves the focus to its list.
QLabel* PlaceLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy, int x, int y, int width)
{
    auto* label = Place(new QLabel(Utf8(caption), parent), name, x, y, width, 21);
    label->setBuddy(buddy);
    return label;
}

// The port field: 0 to 65535, where 0 (no port) shows, and is typed, as an
// empty field.
class CPortSpinEdit final : public QSpinBox {
public:
    explicit CPortSpinEdit(QWidget* parent) : QSpinBox(parent) { setRange(0, kMaxProxyPort); }

protected:
    // For example, a stored port 0 loads as a blank field, and 8080 loads as "8080".
    QString textFromValue(int value) const override { return value == 0 ? QString() : QSpinBox::textFromValue(value); }
    int valueFromText(const QString& text) const override
    {
        // A cleared or blank field reads back as 0, so emptying the field sets the port to none.
        return text.trimmed().isEmpty() ? 0 : QSpinBox::valueFromText(text);
    }
    QValidator::State validate(QString& input, int& position) const override
    {
        // Blank text counts as a finished entry; any other text goes through the base class's
        // number and range check.
        return input.trimmed().isEmpty() ? QValidator::Acceptable : QSpinBox::validate(input, position);
    }
};

// Refuses what code page 936, in which the registry keeps texts, cannot
// hold.
class CCp936Validator final : public QValidator {
public:
    using QValidator::QValidator;
    // The whole text is converted on every edit, and a failed conversion returns Invalid, so the
    // edit refuses the keystroke or paste that caused it.
    State validate(QString& input, int&) const override
    {
        std::string bytes;
        return Text::Cp936FromUtf8(input.toStdString(), bytes).IsntError() ? Acceptable : Invalid;
    }
};

QLineEdit* MakeTextEdit(QWidget* parent, const char* name, int x, int y, int width)
{
    auto* edit = Place(new QLineEdit(parent), name, x, y, width, 22);
    // The edit is the validator's parent, so the validator is destroyed with the edit.
    edit->setValidator(new CCp936Validator(edit));
    return edit;
}

// A stored text as the edit shows it; bytes that do not decode show as
// replacement characters.
QString ShownText(const std::string& cp936)
{
    std::string utf8;
    (void)Text::Utf8FromCp936ForDisplay(cp936, utf8);
    return QString::fromStdString(utf8);
}

// The stored password as the edit holds it (shown as bullets).
QString ShownSecret(const CSecretText& secret)
{
    std::string utf8;
    (void)Text::Utf8FromCp936ForDisplay(secret.View(), utf8);
    const QString shown = QString::fromStdString(utf8);
    // The UTF-8 copy of the password is cleared over its whole capacity before its buffer is
    // freed; the returned QString is what the edit will hold.
    WipeMemory(utf8.data(), utf8.capacity());
    return shown;
}

// What an edit saves: the stored bytes when the user left it alone, else
// its text in code page 936 (which its validator let through).
std::string StoredText(const QLineEdit* edit, const std::string& loaded)
{
    // setText in LoadOptions clears the modified flag, so only the user's typing makes an edit
    // count as modified.
    if (!edit->isModified())
        return loaded;
    std::string bytes;
    (void)Text::Cp936FromUtf8(edit->text().toStdString(), bytes);
    return bytes;
}

CSecretText StoredSecret(const QLineEdit* edit, const CSecretText& loaded)
{
    if (!edit->isModified())
        return loaded;
    QByteArray utf8 = edit->text().toUtf8();
    // Code page 936 never takes more bytes than UTF-8 for a character.
    std::vector<char> bytes(static_cast<size_t>(utf8.size()));
    // Receives how many buffer bytes the conversion wrote; for example, a two-character Chinese
    // password takes 6 UTF-8 bytes and fills 4.
    size_t length = 0;
    CSecretText secret;
    // When the conversion fails, secret stays empty, so an empty password is saved.
    if (Text::Cp936FromUtf8(std::string_view(utf8.constData(), utf8.size()), bytes, length).IsntError())
        secret.Assign(std::string_view(bytes.data(), length));
    // Both buffers hold the password in clear, so both are wiped before they are freed.
    WipeMemory(bytes.data(), bytes.size());
    WipeMemory(utf8.data(), static_cast<size_t>(utf8.size()));
    return secret;
}

std::optional<int32_t> SelectedId(const QComboBox* box)
{
    // -1 means nothing is chosen, for example after SelectId found no item carrying the stored id.
    if (box->currentIndex() < 0)
        return std::nullopt;
    return box->currentData().toInt();
}

void SelectId(QComboBox* box, int32_t id)
{
    // findData gives -1 when no item carries the id, which clears the selection rather than
    // leaving index 0 chosen.
    box->setCurrentIndex(box->findData(id));
}

// The list index of a stored value: none outside the list.
void SelectIndex(QComboBox* box, int32_t index)
{
    // For example, a stored 5 in the three-item suspend list selects nothing, and ShownOptions
    // then reads back -1.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

} // namespace

TfrmOptions::TfrmOptions(IConsoleCore& core, QWidget* owner)
    : Ui::TForm(owner, "frmOptions", kWidth, kHeight), mCore(core), mWindow(this)
{
    setWindowTitle(Utf8("选项设置"));

    pctlSettings = Place(new QTabWidget(this), "pctlSettings", 8, 8, 396, 206);
    // Each page is parented to the tab control and named, so the Build functions only add controls
    // to it.
    const auto addPage = [this](const char* name, const char* caption) {
        auto* page = new QWidget(pctlSettings);
        page->setObjectName(QString::fromLatin1(name));
        pctlSettings->addTab(page, Utf8(caption));
        return page;
    };
    tabGeneral = addPage("tabGeneral", "常规设置(&N)");
    tabCompress = addPage("tabCompress", "压缩参数(&Z)");
    tabCipher = addPage("tabCipher", "加密参数(&C)");
    tabAutoUpdate = addPage("tabAutoUpdate", "新版本检测(&V)");
    // The pages must exist before the connections below, which use the lists and the check box
    // that they create.
    BuildGeneralPage(tabGeneral);
    BuildCompressPage(tabCompress);
    BuildCipherPage(tabCipher);
    BuildAutoUpdatePage(tabAutoUpdate);

    btnHelp = Place(new QPushButton(Utf8("帮助(&H)"), this), "btnHelp", 8, 221, 75, 25);
    btnOK = Place(new QPushButton(Utf8("确定(&K)"), this), "btnOK", 246, 221, 75, 25);
    btnCancel = Place(new QPushButton(Utf8("取消(&C)"), this), "btnCancel", 329, 221, 75, 25);
    SetDefaultButton(btnOK);
    // Cancel has no handler of its own: its button result ends the dialog, and nothing is saved.
    SetCancelButton(btnCancel);
    SetButtonResult(btnCancel, Ui::mrCancel);

    // These connections exist before FormCreate runs, so selecting stored values in LoadOptions
    // already triggers the handlers.
    QObject::connect(cbbDefCompressAlgorithm, &QComboBox::currentIndexChanged, this,
                     Ui::Guarded([this](int) { cbbDefCompressAlgorithmChange(); }));
    QObject::connect(cbbDefCipherAlgorithm, &QComboBox::currentIndexChanged, this,
                     Ui::Guarded([this](int) { cbbDefCipherAlgorithmChange(); }));
    QObject::connect(cbbUserProxy, &QCheckBox::toggled, this, Ui::Guarded([this](bool) { cbbUserProxyClick(); }));
    QObject::connect(btnOK, &QPushButton::clicked, this, Ui::Guarded([this](bool) { btnOKClick(); }));
    QObject::connect(btnHelp, &QPushButton::clicked, this, Ui::Guarded([this](bool) { btnHelpClick(); }));

    // Filling and loading run last, once every control and connection is in place.
    FormCreate();
}

TfrmOptions::~TfrmOptions() = default;

void TfrmOptions::BuildGeneralPage(QWidget* page)
{
    chkSingleInstance =
        Place(new QCheckBox(Utf8("同一时刻，只允许运行一个程序实例"), page), "chkSingleInstance", 12, 10, 360, 21);
    ckbImageBuilder =
        Place(new QCheckBox(Utf8("外部创建的镜像也添加到镜像数据库中"), page), "ckbImageBuilder", 12, 34, 360, 21);

    rgActionAfterCloseMainWin = Place(new QGroupBox(Utf8("单击主窗口标题栏的[X]按钮后:"), page),
                                      "rgActionAfterCloseMainWin", 12, 60, 364, 52);
    mCloseActions = new QButtonGroup(rgActionAfterCloseMainWin);
    for (int item = 0; item < static_cast<int>(std::size(kCloseActions)); ++item) {
        const std::string name = "rgActionAfterCloseMainWinItem" + std::to_string(item);
        // The buttons sit 176 apart: item 0 at x 12 and item 1 at x 188.
        auto* button = Place(new QRadioButton(Utf8(kCloseActions[item]), rgActionAfterCloseMainWin), name.c_str(),
                             12 + item * 176, 22, 170, 21);
        // The button id is its index, so checkedId gives the stored close action directly.
        mCloseActions->addButton(button, item);
    }

    gbSysSuspend = Place(new QGroupBox(Utf8("系统进入休眠状态时"), page), "gbSysSuspend", 12, 118, 364, 52);
    cbbSysSuspendAction = Place(new QComboBox(gbSysSuspend), "cbbSysSuspendAction", 12, 21, 200, 22);
    for (const char* action : kSuspendActions)
        cbbSysSuspendAction->addItem(Utf8(action));
}

void TfrmOptions::BuildCompressPage(QWidget* page)
{
    cbbDefCompressAlgorithm = Place(new QComboBox(page), "cbbDefCompressAlgorithm", 130, 24, 240, 22);
    lblDefCompressAlgorithm =
        PlaceLabel(page, "lblDefCompressAlgorithm", "默认压缩算法(&P):", cbbDefCompressAlgorithm, 16, 24, 110);
    cbbDefCompressLevel = Place(new QComboBox(page), "cbbDefCompressLevel", 130, 64, 240, 22);
    lblDefCompressLevel =
        PlaceLabel(page, "lblDefCompressLevel", "默认压缩级别(&L):", cbbDefCompressLevel, 16, 64, 110);
    // The level pair starts disabled; cbbDefCompressAlgorithmChange enables it once any entry
    // other than the first is chosen.
    lblDefCompressLevel->setEnabled(false);
    cbbDefCompressLevel->setEnabled(false);
}

void TfrmOptions::BuildCipherPage(QWidget* page)
{
    cbbDefCipherAlgorithm = Place(new QComboBox(page), "cbbDefCipherAlgorithm", 130, 24, 240, 22);
    lblDefCipherAlgorithm =
        PlaceLabel(page, "lblDefCipherAlgorithm", "默认加密算法(&A):", cbbDefCipherAlgorithm, 16, 24, 110);
    cbbDefCipherMode = Place(new QComboBox(page), "cbbDefCipherMode", 130, 64, 240, 22);
    lblDefCipherMode = PlaceLabel(page, "lblDefCipherMode", "默认加密模式(&M):", cbbDefCipherMode, 16, 64, 110);
    // The mode pair starts disabled in the same way, until the cipher handler sees an entry other
    // than the first.
    lblDefCipherMode->setEnabled(false);
    cbbDefCipherMode->setEnabled(false);
}

void TfrmOptions::BuildAutoUpdatePage(QWidget* page)
{
    cbbCheckPeriod = Place(new QComboBox(page), "cbbCheckPeriod", 116, 8, 120, 22);
    for (const char* period : kCheckPeriods)
        cbbCheckPeriod->addItem(Utf8(period));
    lblCheckPeriod = PlaceLabel(page, "lblCheckPeriod", "新版本检测周期:", cbbCheckPeriod, 12, 8, 100);
    cbbUserProxy = Place(new QCheckBox(Utf8("使用代理服务器"), page), "cbbUserProxy", 12, 36, 200, 21);

    gbProxy = Place(new QGroupBox(page), "gbProxy", 12, 60, 364, 112);
    cbbProxyType = Place(new QComboBox(gbProxy), "cbbProxyType", 108, 12, 150, 22);
    for (const char* type : kProxyTypes)
        cbbProxyType->addItem(Utf8(type));
    lblProxyType = PlaceLabel(gbProxy, "lblProxyType", "代理服务器类型:", cbbProxyType, 10, 12, 96);
    edtProxyAddr = MakeTextEdit(gbProxy, "edtProxyAddr", 108, 46, 124);
    lblProxyAddr = PlaceLabel(gbProxy, "lblProxyAddr", "代理服务器地址:", edtProxyAddr, 10, 46, 96);
    sedtProxyPort = Place(new CPortSpinEdit(gbProxy), "sedtProxyPort", 284, 46, 70, 22);
    lblProxyPort = PlaceLabel(gbProxy, "lblProxyPort", "端口号:", sedtProxyPort, 238, 46, 44);
    edtUserName = MakeTextEdit(gbProxy, "edtUserName", 108, 80, 100);
    lblUserName = PlaceLabel(gbProxy, "lblUserName", "用户名:", edtUserName, 10, 80, 96);
    edtUserPasswd = MakeTextEdit(gbProxy, "edtUserPasswd", 274, 80, 80);
    // The password shows as bullets; its text is still read in full by StoredSecret.
    edtUserPasswd->setEchoMode(QLineEdit::Password);
    lblUserPasswd = PlaceLabel(gbProxy, "lblUserPasswd", "用户密码:", edtUserPasswd, 214, 80, 58);
    // The proxy box starts disabled, and cbbUserProxyClick enables it with the check box.
    gbProxy->setEnabled(false);
}

void TfrmOptions::FormCreate()
{
    // Filling comes first because selecting by id needs the items to be in the lists.
    FillLists();
    LoadOptions();
}

void TfrmOptions::FillLists()
{
    // The no-compression entry is always at index 0, which the change handler relies on; a core
    // entry with the same id is skipped below so that it is not listed twice.
    cbbDefCompressAlgorithm->addItem(Utf8(kNoCompressText), NO_ALGORITHM);
    for (uint32_t i = 0; i < mCore.QvtGetCompressCount(); ++i) {
        IConsoleCore::CompressInfo info{};
        // Entries the core cannot describe are left out of the list.
        if (mCore.QvtGetCompressInfo(i, &info) && info.id != NO_ALGORITHM)
            cbbDefCompressAlgorithm->addItem(QString::fromUtf8(info.name) + Utf8("压缩算法"), info.id);
    }
    for (const SLevelEntry& level : kCompressLevels)
        cbbDefCompressLevel->addItem(Utf8(level.text), level.id);

    cbbDefCipherAlgorithm->addItem(Utf8(kNoCipherText), NO_ALGORITHM);
    for (uint32_t i = 0; i < mCore.QvtGetCipherCount(); ++i) {
        IConsoleCore::CipherInfo info{};
        if (!mCore.QvtGetCipherInfo(i, &info) || info.id == NO_ALGORITHM)
            continue;
        cbbDefCipherAlgorithm->addItem(
            info.id == RC6_ALGORITHM ? Utf8(kWeakRc6Text) : QString::fromUtf8(info.name) + Utf8("加密算法"), info.id);
    }
    for (uint32_t i = 0; i < mCore.QvtGetCipherModeCount(); ++i) {
        IConsoleCore::CipherModeInfo info{};
        // The mode list has no none entry, so ShownOptions saves 0 when no mode is chosen.
        if (mCore.QvtGetCipherModeInfo(i, &info))
            cbbDefCipherMode->addItem(QString::fromUtf8(info.name) + Utf8("加密模式"), info.id);
    }
}

void TfrmOptions::LoadOptions()
{
    // mLoaded keeps the raw stored texts and password for StoredText and StoredSecret.
    mLoaded = LoadUserOptions();
    const SUserOptions& options = mLoaded;
    // While this is set, the cipher handler skips the RC6 question, since selecting a stored RC6
    // is not a new choice.
    mLoading = true;

    // 1. The user's options. Any close action but 0 minimises to the tray.
    chkSingleInstance->setChecked(options.singleInstance);
    ckbImageBuilder->setChecked(options.addAllImagesToDatabase);
    // For example, a stored 2 checks button 1, and saving then writes back 1.
    mCloseActions->button(options.actionAfterCloseMainWin == 0 ? 0 : 1)->setChecked(true);
    SelectId(cbbDefCompressAlgorithm, options.defCompressAlgorithm);
    SelectId(cbbDefCompressLevel, options.defCompressLevel);
    SelectId(cbbDefCipherAlgorithm, options.defCipherAlgorithm);
    SelectId(cbbDefCipherMode, options.defCipherMode);
    // 2. The machine's copy of the suspend action.
    SelectIndex(cbbSysSuspendAction, options.actionWhenSysSuspend);
    // 3. The version check's settings.
    cbbCheckPeriod->setCurrentIndex(CheckPeriodItem(options.autoUpdateInterval));
    cbbUserProxy->setChecked(options.proxyEnabled);
    SelectIndex(cbbProxyType, options.proxyType);
    // setText also clears the modified flag, so an untouched address saves its stored bytes.
    edtProxyAddr->setText(ShownText(options.proxyAddr));
    sedtProxyPort->setValue(ShownProxyPort(options.proxyPort));
    edtUserName->setText(ShownText(options.userName));
    edtUserPasswd->setText(ShownSecret(options.userPasswd));

    // The pairs and the proxy box follow what was loaded.
    cbbDefCompressAlgorithmChange();
    cbbDefCipherAlgorithmChange();
    cbbUserProxyClick();
    // Cleared only after the direct calls, since the cipher handler runs once more among them.
    mLoading = false;
}

void TfrmOptions::cbbDefCompressAlgorithmChange()
{
    // Index 0 is the no-compression entry that FillLists adds first; only that index disables the
    // level pair.
    lblDefCompressLevel->setEnabled(cbbDefCompressAlgorithm->currentIndex() != 0);
    cbbDefCompressLevel->setEnabled(lblDefCompressLevel->isEnabled());
}

void TfrmOptions::cbbDefCipherAlgorithmChange()
{
    // Asks only about the user's own choices; ConfirmWeakCipher may set the list back, which runs
    // this handler again before the next line.
    if (!mLoading && SelectedId(cbbDefCipherAlgorithm) == RC6_ALGORITHM)
        ConfirmWeakCipher();
    // Set after any revert. For example, moving from index 1 to RC6 and answering No makes the
    // nested call set index 1, and this line then stores 1 again.
    mCipherIndex = cbbDefCipherAlgorithm->currentIndex();
    lblDefCipherMode->setEnabled(cbbDefCipherAlgorithm->currentIndex() != 0);
    cbbDefCipherMode->setEnabled(lblDefCipherMode->isEnabled());
}

void TfrmOptions::ConfirmWeakCipher()
{
    // No is the default button, so pressing Enter keeps the earlier cipher.
    if (Ui::MessageBox(this, kWeakRc6Question, kOptionsMessageCaption,
                       Ui::MB_YESNO | Ui::MB_ICONWARNING | Ui::MB_DEFBUTTON2) == Ui::IDYES)
        return;
    // Runs this handler again for the earlier choice.
    cbbDefCipherAlgorithm->setCurrentIndex(mCipherIndex);
}

void TfrmOptions::cbbUserProxyClick()
{
    gbProxy->setEnabled(cbbUserProxy->isChecked());
}

SUserOptions TfrmOptions::ShownOptions() const
{
    SUserOptions options;
    options.singleInstance = chkSingleInstance->isChecked();
    options.addAllImagesToDatabase = ckbImageBuilder->isChecked();
    options.actionWhenSysSuspend = cbbSysSuspendAction->currentIndex();
    // LoadOptions always checks one button, so this is 0 or 1.
    options.actionAfterCloseMainWin = mCloseActions->checkedId();
    options.defCompressAlgorithm = SelectedId(cbbDefCompressAlgorithm).value_or(NO_ALGORITHM);
    // With no level chosen, level 3 is saved, which is the middle entry of kCompressLevels.
    options.defCompressLevel = SelectedId(cbbDefCompressLevel).value_or(kUnchosenCompressLevel);
    options.defCipherAlgorithm = SelectedId(cbbDefCipherAlgorithm).value_or(NO_ALGORITHM);
    options.defCipherMode = SelectedId(cbbDefCipherMode).value_or(0);
    // Maps the list index back to the stored interval.
    options.autoUpdateInterval = CheckPeriodDays(cbbCheckPeriod->currentIndex());
    options.proxyEnabled = cbbUserProxy->isChecked();
    options.proxyType = cbbProxyType->currentIndex();
    // Untouched edits give back the stored bytes; edited ones give their text converted to code
    // page 936.
    options.proxyAddr = StoredText(edtProxyAddr, mLoaded.proxyAddr);
    // 0 when the field was left blank.
    options.proxyPort = sedtProxyPort->value();
    options.userName = StoredText(edtUserName, mLoaded.userName);
    options.userPasswd = StoredSecret(edtUserPasswd, mLoaded.userPasswd);
    return options;
}

void TfrmOptions::btnOKClick()
{
    // 1. A proxy in use needs its type, address and port.
    struct SCheck {
        const char* text;
        QWidget* control;
    };
    // Maps the missing proxy setting to its message and the control that should take the focus;
    // None, and any value the switch does not name, means nothing is missing.
    const auto check = [this]() -> std::optional<SCheck> {
        switch (FindMissingProxySetting(cbbUserProxy->isChecked(), cbbProxyType->currentIndex(),
                                        edtProxyAddr->text().isEmpty(), sedtProxyPort->value())) {
        case EMissingProxySetting::None: return std::nullopt;
        case EMissingProxySetting::Type: return SCheck{"请设置代理服务器类型", cbbProxyType};
        case EMissingProxySetting::Address: return SCheck{"请设置代理服务器地址", edtProxyAddr};
        case EMissingProxySetting::Port: return SCheck{"请设置代理服务器端口号", sedtProxyPort};
        }
        return std::nullopt;
    }();
    if (check) {
        Ui::MessageBox(this, check->text, kOptionsMessageCaption, Ui::MB_OK | Ui::MB_ICONERROR);
        // Shows the version check page first, so that the control taking the focus is visible.
        pctlSettings->setCurrentWidget(tabAutoUpdate);
        check->control->setFocus();
        return;
    }
    // 2., 3. Every value, in the table's order; a key that cannot be
    // written ends the saving there.
    if (!SaveUserOptions(ShownOptions()))
        throw Ui::Exception(kSaveOptionsFailedText);
    // 4.
    SetModalResult(Ui::mrOk);
}

void TfrmOptions::btnHelpClick()
{
    // The form's native handle is passed as the owner of the help window, together with the fixed
    // topic number.
    mCore.QvtShowHelpTopic(mWindow.Handle(), kOptionsHelpTopic);
}

} // namespace Qvt
