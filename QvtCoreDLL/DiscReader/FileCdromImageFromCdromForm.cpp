/*
 * Builds the wizard page where the user picks a source drive and a read speed and checks the
 * disc's table of contents, while a CdSourceModel does the drive work. The constructor opens the
 * page's own ASPI interface and passes it, its mutex and the message-box service to the model. The
 * destructor drops the model before closing that interface. Each time the page is shown,
 * InitializeThisPage fills both lists, reads the chosen drive's TOC into the tree and then sets
 * the buttons. Every later drive choice, refresh or click on the page repeats the last two steps
 * in that order, and Next stores the choice in the wizard context before moving on.
 */
#include "QvtCoreDLL/DiscReader/FileCdromImageFromCdromForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

// UTF-8 text, decoded with QString::fromUtf8 in the constructor; the shortened memo box below is
// sized to hold it.
constexpr const char* kDescription =
    "请选择读取数据的光驱与读取速度，并确认光盘的轨道信息.\n"
    "设置完毕继续向导，请单击下一步按钮.\n取消设置并退出向导，请单击取消按钮.";

} // namespace

TfrmFileCdromImageFromCdrom::TfrmFileCdromImageFromCdrom(const SWizardServices& services)
    : TWizardPageForm("frmFileCdromImageFromCdrom", QStringLiteral("选择源光驱"), services)
{
    SetDescription(QString::fromUtf8(kDescription));
    SetHelpTopic(CdSourceModel::kHelpTopic);
    // A short description leaves the list room.
    Memo1->setGeometry(8, 4, 411, 62);
    // The label sits inside the memo's rectangle (8,4 to 419,66), so both end above the drive row
    // at y 74.
    lblDescription->setGeometry(12, 8, 387, 50);

    (void)NewLabel(this, "Label1", QStringLiteral("来源光驱"), QRect(8, 76, 60, 20));
    // Each item carries its drive's address as item data; FillLists adds the items.
    cbbSourceCdrom = new QComboBox(this);
    cbbSourceCdrom->setObjectName(QStringLiteral("cbbSourceCdrom"));
    cbbSourceCdrom->setGeometry(72, 74, 347, 24);
    (void)NewLabel(this, "Label2", QStringLiteral("读取速度"), QRect(8, 106, 60, 20));
    cbbReadSpeed = new QComboBox(this);
    cbbReadSpeed->setObjectName(QStringLiteral("cbbReadSpeed"));
    cbbReadSpeed->setGeometry(72, 104, 170, 24);
    btnRefreshTOC = new QPushButton(QStringLiteral("刷新(&R)"), this);
    btnRefreshTOC->setObjectName(QStringLiteral("btnRefreshTOC"));
    btnRefreshTOC->setGeometry(339, 104, 80, 25);

    lvTOC = new QTreeWidget(this);
    lvTOC->setObjectName(QStringLiteral("lvTOC"));
    lvTOC->setGeometry(8, 134, 411, 112);
    // A flat, read-only list selected by whole rows: the rows only show the TOC and are never
    // edited.
    lvTOC->setRootIsDecorated(false);
    lvTOC->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTOC->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTOC->setHeaderLabels({QStringLiteral("区段"), QStringLiteral("轨道"), QStringLiteral("开始地址"),
                            QStringLiteral("轨道模式")});
    lvTOC->setColumnWidth(0, 56);
    lvTOC->setColumnWidth(1, 56);
    lvTOC->setColumnWidth(2, 120);
    lvTOC->setColumnWidth(3, 160);
    // The custom policy makes the tree emit customContextMenuRequested, which is connected below
    // to pop up pmPopupMenu.
    lvTOC->setContextMenuPolicy(Qt::CustomContextMenu);

    ckbIgnoreReadError = new QCheckBox(QStringLiteral("忽略读取错误"), this);
    ckbIgnoreReadError->setObjectName(QStringLiteral("ckbIgnoreReadError"));
    ckbIgnoreReadError->setGeometry(8, 252, 150, 22);
    ckbReadSubChnl = new QCheckBox(QStringLiteral("读取子通道数据"), this);
    ckbReadSubChnl->setObjectName(QStringLiteral("ckbReadSubChnl"));
    ckbReadSubChnl->setGeometry(170, 252, 170, 22);

    pmPopupMenu = new QMenu(this);
    pmPopupMenu->setObjectName(QStringLiteral("pmPopupMenu"));
    actRefreshToc = pmPopupMenu->addAction(QStringLiteral("刷新(&R)"));
    actRefreshToc->setObjectName(QStringLiteral("actRefreshToc"));
    pmPopupMenu->addSeparator();
    actEjectTray = pmPopupMenu->addAction(QStringLiteral("弹出托盘(&T)"));
    actEjectTray->setObjectName(QStringLiteral("actEjectTray"));
    actLoadTray = pmPopupMenu->addAction(QStringLiteral("插入托盘(&I)"));
    actLoadTray->setObjectName(QStringLiteral("actLoadTray"));

    DelayRefreshTimer = new QTimer(this);
    DelayRefreshTimer->setObjectName(QStringLiteral("DelayRefreshTimer"));
    DelayRefreshTimer->setInterval(kDelayRefreshMilliseconds);
    // The timer repeats, but DelayRefreshTimerTimer stops it on its first tick, so each start
    // gives exactly one refresh kDelayRefreshMilliseconds (2000 ms) later.
    DelayRefreshTimer->setSingleShot(false);

    // The page's own ASPI access; without it the page finds no drives.
    if (Core::QvtCreateWnAspi32(&mWnAspi32, &mWnAspi32AccessMutex).IsError()) {
        // Both handles are nulled so the destructor skips QvtDestroyWnAspi32 and FillLists leaves
        // the drive list empty.
        mWnAspi32 = nullptr;
        mWnAspi32AccessMutex = nullptr;
        (void)mServices.messageBoxes.MessageBox("打开WnAspi32接口失败", "错误", Ui::MB_OK | Ui::MB_ICONERROR);
    }
    // The model is built even when ASPI failed, with null handles, so mModel is never null for the
    // handlers below.
    mModel = std::make_unique<CdSourceModel>(mWnAspi32, mWnAspi32AccessMutex, mServices.messageBoxes);

    // RefreshToc first hands the model the current drive index; UpdateButtons then asks the same
    // model IsDvd and NextEnabled.
    auto refresh = [this] {
        RefreshToc();
        UpdateButtons();
    };
    // activated fires only on a user's choice, not on setCurrentIndex, so FillLists selecting the
    // stored drive does not start a refresh.
    QObject::connect(cbbSourceCdrom, &QComboBox::activated, this, refresh);
    // A speed change does not touch the TOC; only whether Next is allowed is evaluated again.
    QObject::connect(cbbReadSpeed, &QComboBox::activated, this, [this] { UpdateButtons(); });
    QObject::connect(btnRefreshTOC, &QPushButton::clicked, this, refresh);
    QObject::connect(actRefreshToc, &QAction::triggered, this, refresh);
    QObject::connect(actEjectTray, &QAction::triggered, this, [this] { actEjectTrayExecute(); });
    QObject::connect(actLoadTray, &QAction::triggered, this, [this] { actLoadTrayExecute(); });
    QObject::connect(DelayRefreshTimer, &QTimer::timeout, this, [this] { DelayRefreshTimerTimer(); });
    QObject::connect(lvTOC, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& at) { pmPopupMenu->popup(lvTOC->viewport()->mapToGlobal(at)); });
    // Next stays off until InitializeThisPage runs UpdateButtons.
    btnNext->setEnabled(false);
}

TfrmFileCdromImageFromCdrom::~TfrmFileCdromImageFromCdrom()
{
    // The model was built around mWnAspi32 and its mutex, so it is destroyed before they are.
    mModel.reset();
    // Both are null when creation failed in the constructor.
    if (mWnAspi32 != nullptr && mWnAspi32AccessMutex != nullptr)
        Core::QvtDestroyWnAspi32(mWnAspi32, mWnAspi32AccessMutex);
}

// Base initialisation runs first; UpdateButtons then checks IsInitialized to enable Prior and
// Next.
void TfrmFileCdromImageFromCdrom::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    FillLists();
    RefreshToc();
    UpdateButtons();
}

void TfrmFileCdromImageFromCdrom::FillLists()
{
    // The blockers keep clear, addItem and setCurrentIndex from emitting signals while the lists
    // are rebuilt; they are released on return.
    const QSignalBlocker silentDrives(cbbSourceCdrom);
    const QSignalBlocker silentSpeeds(cbbReadSpeed);
    cbbSourceCdrom->clear();
    // Without ASPI the drive list stays empty (current index -1) and the speed list keeps what it
    // had.
    if (mWnAspi32 == nullptr)
        return;
    // Both lists are rebuilt from scratch, so returning to the page through Prior never lists an
    // entry twice.
    cbbReadSpeed->clear();
    for (const SReadSpeedEntry& speed : CdSourceModel::kReadSpeeds)
        cbbReadSpeed->addItem(QString::fromUtf8(speed.text), speed.value);
    // The first entry of kReadSpeeds is chosen by default; the test expects it to read "最快".
    cbbReadSpeed->setCurrentIndex(0);
    mModel->FillDrives();
    for (const SCdSourceDrive& drive : mModel->Drives())
        cbbSourceCdrom->addItem(QString::fromUtf8(drive.text), drive.address);
    // DriveFor turns the address stored in the context into a list index; the test gives only a
    // drive letter and expects that drive to be selected.
    cbbSourceCdrom->setCurrentIndex(mModel->DriveFor(Context().sourceCdromAddress));
}

void TfrmFileCdromImageFromCdrom::RefreshToc()
{
    // Rows are cleared first, so a drive whose disc cannot be read shows an empty list.
    lvTOC->clear();
    // The index may be -1 when no drive is listed; it is passed to the model unchanged.
    mModel->RefreshToc(cbbSourceCdrom->currentIndex());
    for (const STocRow& row : mModel->Rows()) {
        auto* item = new QTreeWidgetItem(lvTOC);
        item->setText(0, QString::fromStdString(row.session));
        item->setText(1, QString::fromStdString(row.track));
        item->setText(2, QString::fromStdString(row.start));
        item->setText(3, QString::fromUtf8(row.mode.c_str()));
    }
}

void TfrmFileCdromImageFromCdrom::UpdateButtons()
{
    const int drive = cbbSourceCdrom->currentIndex();
    // The sub-channel option is hidden when the model reports a DVD.
    ckbReadSubChnl->setVisible(!mModel->IsDvd());
    // Refresh stays available whenever a drive is chosen, even if its disc could not be read.
    actRefreshToc->setEnabled(drive >= 0);
    btnRefreshTOC->setEnabled(drive >= 0);
    btnPrior->setEnabled(IsInitialized() && ExistsPriorPage());
    // NextEnabled combines the drive index, the speed index and whether another page follows.
    btnNext->setEnabled(IsInitialized() &&
                        mModel->NextEnabled(drive, cbbReadSpeed->currentIndex(), ExistsNextPage()));
}

void TfrmFileCdromImageFromCdrom::btnNextClick()
{
    // Store writes drive, speed and both options into the context; in the test, speed index 3
    // becomes readSpeed 8.
    mModel->Store(Context(), cbbSourceCdrom->currentIndex(), cbbReadSpeed->currentIndex(),
                  ckbIgnoreReadError->isChecked(), ckbReadSubChnl->isChecked());
    // The choice is stored before NextPage so the following pages see it.
    NextPage();
}

void TfrmFileCdromImageFromCdrom::mousePressEvent(QMouseEvent* event)
{
    TWizardPageForm::mousePressEvent(event);
    // A click on the page itself rereads the disc, e.g. after a disc was put in by hand.
    RefreshToc();
    UpdateButtons();
}

void TfrmFileCdromImageFromCdrom::actLoadTrayExecute()
{
    // The timer starts only when the model reports that the tray command succeeded.
    if (mModel->LoadTray(cbbSourceCdrom->currentIndex()))
        DelayRefreshTimer->start();
}

void TfrmFileCdromImageFromCdrom::actEjectTrayExecute()
{
    if (mModel->EjectTray(cbbSourceCdrom->currentIndex()))
        DelayRefreshTimer->start();
}

void TfrmFileCdromImageFromCdrom::DelayRefreshTimerTimer()
{
    // Stopped first so that the repeating timer refreshes only once per start.
    DelayRefreshTimer->stop();
    // Triggering the action runs the same refresh lambda as the button: TOC first, then buttons.
    actRefreshToc->trigger();
}

} // namespace Qvt
