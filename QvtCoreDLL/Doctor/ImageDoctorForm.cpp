/*
 * Builds the image doctor dialog by hand, placing each control at fixed coordinates, then wires
 * every signal to a handler. Each handler asks the ImageDoctorModel to load, check, relink or
 * save, shows any message it hands back in a box, and then redraws from the model's rows. ShowRows
 * rebuilds the list after a load or clear. ShowRowStates repaints icons, names, folders and the
 * save buttons in place, so it needs the list to already hold one item per model row, in the same
 * order. After each change, lvFileInfoSetChange recomputes the status strip for whatever row is
 * selected.
 */
#include "QvtCoreDLL/Doctor/ImageDoctorForm.h"

#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include "Platform/Ui/ButtonEdit.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"
#include "QvtCoreDLL/Help/Help.h"

namespace Qvt {
namespace {

constexpr int kDoctorWidth = 469;
constexpr int kDoctorHeight = 323;
// The help page of the image doctor.
constexpr uint32_t kImageDoctorHelpTopic = 0x80000014;
constexpr const char* kControlFileFilter = "QVT文件(*.QVT)|*.QVT";

// The list's columns: caption, width, alignment.
struct SColumn {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};
// The entries must stay in EColumn's order, because both the header setup and ShowRows index this
// table by column number.
constexpr SColumn kColumns[] = {
    {"序号", 44, Qt::AlignLeft},
    {"数据文件名", 110, Qt::AlignLeft},
    {"容量", 70, Qt::AlignRight},
    {"文件存放目录", 400, Qt::AlignLeft},
};
// Each value is both an index into kColumns and a column number of lvFileInfoSet.
enum EColumn { eColumnNumber, eColumnName, eColumnLength, eColumnFolder };

using Ui::Place;

} // namespace

TfrmImageDoctor::TfrmImageDoctor(QWidget* owner)
    : Ui::TForm(owner, "frmImageDoctor", kDoctorWidth, kDoctorHeight),
      OpenDialog(this),
      SaveDialog(this),
      mModel(std::make_unique<ImageDoctorModel>())
{
    setWindowTitle(QStringLiteral("镜像医生"));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveHDIcon));

    Label3 = Place(new QLabel(QStringLiteral("镜像文件名"), this), "Label3", 8, 12, 68, 21);
    edtImageName = Place(new Ui::CButtonEdit(this, QStringLiteral("...")), "edtImageName", 80, 10, 381, 23);
    edtImageName->Button()->setObjectName(QStringLiteral("edtImageNameButton"));

    pnlParent = Place(new QFrame(this), "pnlParent", 8, 40, 453, 242);
    lvFileInfoSet = Place(new QTreeWidget(pnlParent), "lvFileInfoSet", 0, 0, 453, 212);
    lvFileInfoSet->setColumnCount(static_cast<int>(std::size(kColumns)));
    QStringList captions;
    for (const SColumn& column : kColumns)
        captions += QString::fromUtf8(column.caption);
    lvFileInfoSet->setHeaderLabels(captions);
    for (int i = 0; i < lvFileInfoSet->columnCount(); ++i) {
        lvFileInfoSet->setColumnWidth(i, kColumns[i].width);
        lvFileInfoSet->headerItem()->setTextAlignment(i, kColumns[i].alignment | Qt::AlignVCenter);
    }
    // The number column holds a row's picture and its number whole.
    lvFileInfoSet->setIconSize(QSize(16, 16));
    // The number column is the icon's 16 pixels, the advance of "000" and 16 more, or the table's
    // 44 if that is wider. Three digits suffice because RowNumber pads to at least three. If "000"
    // measures 21 pixels, the column becomes 53 wide.
    lvFileInfoSet->setColumnWidth(
        eColumnNumber, std::max(kColumns[eColumnNumber].width,
                                16 + lvFileInfoSet->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 16));
    lvFileInfoSet->header()->setSectionsClickable(false);
    lvFileInfoSet->header()->setStretchLastSection(false);
    lvFileInfoSet->setRootIsDecorated(false);
    lvFileInfoSet->setItemsExpandable(false);
    lvFileInfoSet->setUniformRowHeights(true);
    lvFileInfoSet->setAllColumnsShowFocus(true);
    lvFileInfoSet->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFileInfoSet->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFileInfoSet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFileInfoSet->setContextMenuPolicy(Qt::CustomContextMenu);

    pnlStatus = Place(new QFrame(pnlParent), "pnlStatus", 0, 214, 453, 28);
    pnlStatus->setFrameShape(QFrame::StyledPanel);
    lblStatusTitle = Place(new QLabel(QStringLiteral("症状描述:"), pnlStatus), "lblStatusTitle", 6, 4, 64, 20);
    lblStatusTitle->setEnabled(false);
    lblErrMessage = Place(new QLabel(pnlStatus), "lblErrMessage", 72, 4, 346, 20);
    btnBrowser = Place(new QPushButton(QStringLiteral("..."), pnlStatus), "btnBrowser", 423, 3, 26, 22);
    btnBrowser->setEnabled(false);

    btnHelp = Place(new QPushButton(QStringLiteral("帮助(&H)"), this), "btnHelp", 8, 290, 80, 25);
    btnSaveAs = Place(new QPushButton(QStringLiteral("另存为(&A)..."), this), "btnSaveAs", 195, 290, 90, 25);
    btnSaveAs->setEnabled(false);
    btnSave = Place(new QPushButton(QStringLiteral("保存(&S)"), this), "btnSave", 291, 290, 80, 25);
    btnSave->setEnabled(false);
    btnCancel = Place(new QPushButton(QStringLiteral("取消(&C)"), this), "btnCancel", 381, 290, 80, 25);
    // Only Cancel is given a modal result. Save and Save As run their handlers and leave the
    // dialog open.
    SetDefaultButton(btnSave);
    SetCancelButton(btnCancel);
    SetButtonResult(btnCancel, Ui::mrCancel);

    pmImageDoctor = new QMenu(this);
    pmImageDoctor->setObjectName(QStringLiteral("pmImageDoctor"));
    pmiShowErrorMsg = pmImageDoctor->addAction(QStringLiteral("症状描述(&V)..."));
    pmiShowErrorMsg->setObjectName(QStringLiteral("pmiShowErrorMsg"));
    pmiLocateTarget = pmImageDoctor->addAction(QStringLiteral("定位文件(&L)..."));
    pmiLocateTarget->setObjectName(QStringLiteral("pmiLocateTarget"));

    OpenDialog.SetDefaultExt(QStringLiteral(".QVT"));
    OpenDialog.SetOptions(Ui::ofFileMustExist | Ui::ofHideReadOnly | Ui::ofEnableSizing);
    SaveDialog.SetDefaultExt(QStringLiteral(".QVT"));
    SaveDialog.SetFilter(QString::fromUtf8(kControlFileFilter));
    SaveDialog.SetOptions(Ui::ofOverwritePrompt | Ui::ofHideReadOnly | Ui::ofPathMustExist | Ui::ofEnableSizing);

    // Every change of the text reloads the model, whether the user typed it or SetImageName or the
    // browse button set it.
    QObject::connect(edtImageName, &QLineEdit::textChanged, this, [this] { edtImageNameChange(); });
    QObject::connect(edtImageName->Button(), &QToolButton::clicked, this, [this] { edtImageNameButtonClick(); });
    QObject::connect(lvFileInfoSet, &QTreeWidget::itemSelectionChanged, this, [this] { lvFileInfoSetChange(); });
    // A double-click, the menu item and the status strip's button all lead to the same locate
    // handler, and that handler rechecks the row first.
    QObject::connect(lvFileInfoSet, &QTreeWidget::itemDoubleClicked, this, [this] { pmiLocateTargetClick(); });
    // The request comes in viewport coordinates, so it is mapped to screen coordinates before the
    // menu pops up there.
    QObject::connect(lvFileInfoSet, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        pmImageDoctor->popup(lvFileInfoSet->viewport()->mapToGlobal(at));
    });
    // The menu's items are enabled or disabled just before it shows, from the selection at that
    // moment.
    QObject::connect(pmImageDoctor, &QMenu::aboutToShow, this, [this] { pmImageDoctorPopup(); });
    QObject::connect(pmiShowErrorMsg, &QAction::triggered, this, [this] { pmiShowErrorMsgClick(); });
    QObject::connect(pmiLocateTarget, &QAction::triggered, this, [this] { pmiLocateTargetClick(); });
    QObject::connect(btnBrowser, &QPushButton::clicked, this, [this] { pmiLocateTargetClick(); });
    QObject::connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    QObject::connect(btnSaveAs, &QPushButton::clicked, this, [this] { btnSaveAsClick(); });
    QObject::connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
}

TfrmImageDoctor::~TfrmImageDoctor() = default;

// A null path counts as empty. Setting the edit's text raises textChanged, and edtImageNameChange
// then loads an existing file or silently clears the model. An empty path raises no signal in a
// new dialog, since the edit already holds empty text.
bool TfrmImageDoctor::Execute(const char* controlFilePath)
{
    const std::string shown = ImageDoctorModel::ShownPath(controlFilePath != nullptr ? controlFilePath : "");
    SetImageName(QString::fromStdString(shown));
    // A file the caller names that is not there is said so once; typing in
    // the edit only empties the list.
    if (!shown.empty() && !ImageDoctorModel::FileExists(shown))
        ShowMessage(mModel->Load(shown).message);
    // Only a result of mrOk gives true.
    return ShowModal() == Ui::mrOk;
}

QString TfrmImageDoctor::GetImageName() const
{
    return edtImageName->text();
}

void TfrmImageDoctor::SetImageName(const QString& name)
{
    edtImageName->setText(name);
}

void TfrmImageDoctor::edtImageNameChange()
{
    // The edit holds a shown path (UTF-8), which the model converts to its stored form itself.
    const std::string name = edtImageName->text().toStdString();
    std::optional<SDoctorMessage> message;
    if (ImageDoctorModel::FileExists(name))
        message = mModel->Load(name).message;
    else
        mModel->Clear();
    // The list is redrawn before the box appears, so the rows are visible behind it.
    ShowRows();
    ShowMessage(message);
}

void TfrmImageDoctor::edtImageNameButtonClick()
{
    // The filter and initial folder are reset on every use, because pmiLocateTargetClick sets this
    // same dialog to a data file's folder and extension.
    OpenDialog.SetFilter(QString::fromUtf8(kControlFileFilter));
    OpenDialog.SetInitialDir(QString());
    OpenDialog.SetFileName(edtImageName->text());
    if (OpenDialog.Execute())
        SetImageName(OpenDialog.FileName());
}

// clear() deletes every item and drops the selection. SelectedRow guards against the stale rows
// that the selection signal may see in between. The closing lvFileInfoSetChange refreshes the
// status strip for the now-empty selection.
void TfrmImageDoctor::ShowRows()
{
    lvFileInfoSet->clear();
    const auto& rows = mModel->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* item = new QTreeWidgetItem(lvFileInfoSet);
        item->setText(eColumnNumber, QString::fromStdString(ImageDoctorModel::RowNumber(i)));
        item->setText(eColumnName, QString::fromStdString(rows[i].name));
        item->setText(eColumnLength, QString::fromStdString(ImageDoctorModel::RecordedLengthText(rows[i])));
        item->setText(eColumnFolder, QString::fromStdString(rows[i].folder));
        for (int column = 0; column < lvFileInfoSet->columnCount(); ++column)
            item->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
    }
    ShowRowStates();
    lvFileInfoSetChange();
}

// Items are reached by index, so this depends on ShowRows having built the list from the same
// rows. Names and folders are rewritten here because Relink changes them without a rebuild.
void TfrmImageDoctor::ShowRowStates()
{
    const QIcon inOrder = style()->standardIcon(QStyle::SP_FileIcon);
    const QIcon failing = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    const auto& rows = mModel->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        QTreeWidgetItem* item = lvFileInfoSet->topLevelItem(static_cast<int>(i));
        item->setText(eColumnName, QString::fromStdString(rows[i].name));
        item->setText(eColumnFolder, QString::fromStdString(rows[i].folder));
        // The row's picture comes from the inOrder flag cached at the model's last refresh, not
        // from a fresh check.
        item->setIcon(eColumnNumber, rows[i].inOrder ? inOrder : failing);
    }
    btnSave->setEnabled(mModel->SaveEnabled());
    btnSaveAs->setEnabled(mModel->SaveAsEnabled());
}

void TfrmImageDoctor::lvFileInfoSetChange()
{
    // With no row selected, the model returns a default SStatus.
    const ImageDoctorModel::SStatus status = mModel->Status(SelectedRow());
    // A long message is shortened in its middle; the whole one is its tip,
    // with the system's reason when a file could not be opened.
    const QString message = QString::fromStdString(status.message);
    // The text is cut to the label's current pixel width, so a label that grows later still shows
    // the shortened text until the next call.
    lblErrMessage->setText(lblErrMessage->fontMetrics().elidedText(message, Qt::ElideMiddle, lblErrMessage->width()));
    lblErrMessage->setToolTip(status.reason.empty() ? message
                                                     : message + QLatin1Char('\n') + QString::fromStdString(status.reason));
    lblStatusTitle->setEnabled(status.titleEnabled);
    btnBrowser->setEnabled(status.browserEnabled);
}

void TfrmImageDoctor::pmImageDoctorPopup()
{
    // This uses the model's cached state, so a row that broke after the last refresh keeps its
    // items disabled until the next refresh.
    const bool enabled = mModel->PopupEnabled(SelectedRow());
    pmiShowErrorMsg->setEnabled(enabled);
    pmiLocateTarget->setEnabled(enabled);
}

void TfrmImageDoctor::pmiShowErrorMsgClick()
{
    ShowMessage(mModel->ProblemMessage(SelectedRow()));
}

void TfrmImageDoctor::pmiLocateTargetClick()
{
    const std::optional<size_t> row = SelectedRow();
    // Unlike the popup, this check is fresh. A row that has come back in order since the last
    // refresh returns here, and the dialog never opens.
    if (!row || mModel->CheckRow(*row))
        return;
    // The open dialog starts in the row's recorded folder, with the row's name and a filter built
    // from its extension.
    const ImageDoctorModel::SLocate locate = mModel->Locate(*row);
    OpenDialog.SetInitialDir(QString::fromStdString(locate.folder));
    OpenDialog.SetFileName(QString::fromStdString(locate.fileName));
    OpenDialog.SetFilter(QString::fromStdString(locate.filter));
    if (!OpenDialog.Execute())
        return;
    // A chosen file that does not exist gives a box and leaves the row as it was. A file that
    // exists is taken even if its length is wrong, and the repainted row then shows that problem.
    ShowMessage(mModel->Relink(*row, OpenDialog.FileName().toStdString()).message);
    ShowRowStates();
    lvFileInfoSetChange();
}

void TfrmImageDoctor::btnSaveClick()
{
    // The model writes back to the path it loaded. A box appears only if it returns a message.
    ShowMessage(mModel->Save().message);
    ShowRowStates();
    lvFileInfoSetChange();
}

void TfrmImageDoctor::btnSaveAsClick()
{
    // The copy is offered beside the loaded image.
    SaveDialog.SetInitialDir(QFileInfo(edtImageName->text()).path());
    if (!SaveDialog.Execute())
        return;
    // The copy is written under the new name, but the model keeps the loaded path, so a later Save
    // still writes to the original file.
    ShowMessage(mModel->SaveAs(SaveDialog.FileName().toStdString()).message);
    ShowRowStates();
    lvFileInfoSetChange();
}

void TfrmImageDoctor::btnHelpClick()
{
    // Shows the help topic held in kImageDoctorHelpTopic.
    Core::ShowHelpTopic(kImageDoctorHelpTopic);
}

void TfrmImageDoctor::ShowMessage(const std::optional<SDoctorMessage>& message)
{
    // An empty optional shows nothing, which is how the handlers stay silent when the model has
    // nothing to report.
    if (message)
        Ui::MessageBox(this, message->text, message->caption, message->flags);
}

std::optional<size_t> TfrmImageDoctor::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = lvFileInfoSet->selectedItems();
    // The list allows one selection, so only the first selected item matters. -1 stands for no
    // selection.
    const int index = selected.isEmpty() ? -1 : lvFileInfoSet->indexOfTopLevelItem(selected.front());
    // While the list is refilled it may still show rows the model no longer has.
    if (index < 0 || static_cast<size_t>(index) >= mModel->Rows().size())
        return std::nullopt;
    return static_cast<size_t>(index);
}

} // namespace Qvt
