/*
 * Puts the data-file set page on screen over a DataFilePlanModel: the control file's path box with
 * its save dialog, a checkable splitting group holding the list of data files, the row buttons and
 * the volume-size shortcut. Each control's event hands its input to the model. RefreshList then
 * rebuilds the list from the model's rows, and UpdateButtons takes the enable states from the
 * model's Buttons. One TfrmNewFilePartParams dialog supplies folder and size for adding and
 * editing, and its last folder feeds the shortcut. Prior and Next go through the model, which
 * stores the plan in the context.
 */
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <string>

#include "Platform/Ui/FileDialog.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Pages/NewFilePartParamsForm.h"

namespace Qvt {
namespace {

constexpr const char* kFilePartSetDescription = "请设置镜像文件名与镜像数据的存放位置.\n设置完毕继续向导，请单击下一步按钮.";

// The kind of file whose last folder the save dialog opens in, shared
// with the other dialogs of control files.
const QString kControlFileKind = QStringLiteral("QVT");

// Columns of the list.
enum { kColumnNumber, kColumnName, kColumnSize, kColumnFolder };

// Every button starts disabled; UpdateButtons later enables each row button as the model allows.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, const QRect& where)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(where);
    button->setEnabled(false);
    return button;
}

// The save dialog of the control file: "*.QVT" in any case, ".QVT" added to
// a name without an extension, and a folder that exists; the page asks
// before it replaces any file, so this dialog does not ask too.
class CSaveDialog final : public QFileDialog {
public:
    CSaveDialog(QWidget* owner, const SWizardServices& services) : QFileDialog(owner), mServices(services)
    {
        setObjectName(QStringLiteral("SaveDialog"));
        setWindowTitle(QStringLiteral("另存为"));
        setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setNameFilter(QStringLiteral("所有QVT文件(*.QVT)"));
        // The suffix is added only to a name without one: "safe" becomes "safe.QVT", while
        // "safe.dat" stays as typed.
        setDefaultSuffix(QStringLiteral("QVT"));
        Ui::SetFileDialogLabels(*this, QStringLiteral("保存在(&I):"), QStringLiteral("文件名(&N):"),
                                QStringLiteral("保存类型(&T):"));
        setLabelText(QFileDialog::Accept, QStringLiteral("保存(&S)"));
        setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
    }

    // An empty selection falls through to the base accept. Otherwise the dialog stays open while
    // the first chosen path's folder, in host form, does not exist.
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() &&
            !ConfirmFolderExists(mServices.systemInfo, mServices.messageBoxes, HostFolderOf(HostPathFromQString(files.first()))))
            return;
        QFileDialog::accept();
    }

private:
    const SWizardServices& mServices;
};

} // namespace

TfrmFilePartSet::TfrmFilePartSet(const SWizardServices& services)
    : TWizardPageForm("frmFilePartSet", QStringLiteral("设置镜像存储参数"), services),
      mModel(services.systemInfo, services.messageBoxes)
{
    SetDescription(QString::fromUtf8(kFilePartSetDescription));
    SetHelpTopic(kHelpTopic);
    // This page needs the room: a short description.
    Memo1->setGeometry(8, 4, 411, 46);
    lblDescription->setGeometry(10, 6, 391, 36);
    // One parameters dialog serves the whole page, so the folder last chosen in it carries over to
    // the next add and to the volume-size shortcut.
    mNewFilePartParams = new TfrmNewFilePartParams(this, services);

    auto* controlFileLabel = new QLabel(QStringLiteral("镜像文件名(绝对路径)"), this);
    controlFileLabel->setGeometry(8, 55, 200, 18);
    edtControlFileName = new QLineEdit(this);
    edtControlFileName->setObjectName(QStringLiteral("edtControlFileName"));
    edtControlFileName->setGeometry(8, 74, 379, 22);
    // Every change of the text reaches the model and relabels the list, because each data file's
    // name follows the control file's name.
    QObject::connect(edtControlFileName, &QLineEdit::textChanged, this, [this] { edtControlFileNameChange(); });
    btnBrowser = NewButton(this, "btnBrowser", QStringLiteral("..."), QRect(391, 73, 28, 24));
    // Unlike the row buttons, browsing does not depend on the plan, so it is enabled at once.
    btnBrowser->setEnabled(true);
    QObject::connect(btnBrowser, &QPushButton::clicked, this, [this] { btnBrowserClick(); });

    gbEnableSepVolume = new QGroupBox(QStringLiteral("启用高级镜像分卷功能"), this);
    gbEnableSepVolume->setObjectName(QStringLiteral("gbEnableSepVolume"));
    gbEnableSepVolume->setGeometry(8, 102, 411, 170);
    // The group's check box is the splitting box. Its clicked signal comes only from the user, not
    // from setChecked, so code that changes the check never reaches the model this way.
    gbEnableSepVolume->setCheckable(true);
    gbEnableSepVolume->setChecked(false);
    QObject::connect(gbEnableSepVolume, &QGroupBox::clicked, this,
                     [this](bool checked) { gbEnableSepVolumeCheckBoxClick(checked); });

    lvFileInfoSet = new QTreeWidget(gbEnableSepVolume);
    lvFileInfoSet->setObjectName(QStringLiteral("lvFileInfoSet"));
    lvFileInfoSet->setGeometry(8, 22, 359, 116);
    lvFileInfoSet->setRootIsDecorated(false);
    lvFileInfoSet->setUniformRowHeights(true);
    lvFileInfoSet->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFileInfoSet->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows change only through the buttons and the parameters dialog, never by editing in place.
    lvFileInfoSet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFileInfoSet->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("数据文件名"), QStringLiteral("容量(MB)"),
                                    QStringLiteral("文件存放目录")});
    lvFileInfoSet->header()->setSectionsClickable(false);
    lvFileInfoSet->header()->setStretchLastSection(false);
    lvFileInfoSet->headerItem()->setTextAlignment(kColumnSize, Qt::AlignRight | Qt::AlignVCenter);
    // The widths add up to 624 pixels in a 359-pixel list, and the last section does not stretch,
    // so the folder column is reached by scrolling.
    const int widths[] = {40, 120, 64, 400};
    for (int column = 0; column < 4; ++column)
        lvFileInfoSet->setColumnWidth(column, widths[column]);
    // Any change of selection re-derives the row buttons, since moving, editing and removing
    // depend on the selected row.
    QObject::connect(lvFileInfoSet, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });

    const int buttonX = 373;
    btnMoveUp = NewButton(gbEnableSepVolume, "btnMoveUp", QString(), QRect(buttonX, 22, 30, 22));
    btnMoveUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    btnMoveUp->setToolTip(QStringLiteral("向上移动"));
    btnMoveDown = NewButton(gbEnableSepVolume, "btnMoveDown", QString(), QRect(buttonX, 46, 30, 22));
    btnMoveDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    btnMoveDown->setToolTip(QStringLiteral("向下移动"));
    btnAddNewFileInfo = NewButton(gbEnableSepVolume, "btnAddNewFileInfo", QStringLiteral("+"),
                                  QRect(buttonX, 70, 30, 22));
    btnAddNewFileInfo->setToolTip(QStringLiteral("添加新的镜像分卷"));
    btnEditFileInfo = NewButton(gbEnableSepVolume, "btnEditFileInfo", QStringLiteral("E"), QRect(buttonX, 94, 30, 22));
    btnEditFileInfo->setToolTip(QStringLiteral("修改所选的镜像分卷"));
    btnDeleteFileInfo = NewButton(gbEnableSepVolume, "btnDeleteFileInfo", QStringLiteral("-"),
                                  QRect(buttonX, 118, 30, 22));
    btnDeleteFileInfo->setToolTip(QStringLiteral("删除所选的镜像分卷"));
    QObject::connect(btnMoveUp, &QPushButton::clicked, this, [this] { btnMoveUpClick(); });
    QObject::connect(btnMoveDown, &QPushButton::clicked, this, [this] { btnMoveDownClick(); });
    QObject::connect(btnAddNewFileInfo, &QPushButton::clicked, this, [this] { btnAddNewFileInfoClick(); });
    QObject::connect(btnEditFileInfo, &QPushButton::clicked, this, [this] { btnEditFileInfoClick(); });
    QObject::connect(btnDeleteFileInfo, &QPushButton::clicked, this, [this] { btnDeleteFileInfoClick(); });

    auto* left = new QLabel(QStringLiteral("还剩余"), gbEnableSepVolume);
    left->setGeometry(8, 145, 40, 18);
    lblLeftSizeMB = new QLabel(QStringLiteral("0 MB"), gbEnableSepVolume);
    lblLeftSizeMB->setObjectName(QStringLiteral("lblLeftSizeMB"));
    lblLeftSizeMB->setGeometry(50, 145, 150, 18);
    cbbVolumeSize = new QComboBox(gbEnableSepVolume);
    cbbVolumeSize->setObjectName(QStringLiteral("cbbVolumeSize"));
    cbbVolumeSize->setGeometry(263, 143, 140, 22);
    // Items are added in the model's order, so a combo index is the item index that
    // ApplyVolumeSize expects.
    for (const char* item : DataFilePlanModel::kVolumeSizeItems)
        cbbVolumeSize->addItem(QString::fromUtf8(item));
    cbbVolumeSize->setEnabled(false);
    // Activated fires on every user choice, even a repeat of the current item, and not on
    // setCurrentIndex from code.
    QObject::connect(cbbVolumeSize, &QComboBox::activated, this, [this](int item) { cbbVolumeSizeChange(item); });
}

void TfrmFilePartSet::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    mModel.Initialize(Context());
    // For a memory disk the group is disabled but keeps its check; the model's Splitting ignores
    // the check then.
    gbEnableSepVolume->setEnabled(mModel.SplittingAllowed());
    // When the text differs from the box's current text, this fires textChanged, so
    // edtControlFileNameChange passes the shown text back to the model and refreshes the list.
    edtControlFileName->setText(QStringFromHostPath(mModel.ControlFileText()));
    // Resetting to item 0 means the next size the user picks fires activated.
    cbbVolumeSize->setCurrentIndex(0);
    RefreshList();
    UpdateButtons();
}

void TfrmFilePartSet::UpdateButtons()
{
    const DataFilePlanModel::SButtons buttons = mModel.Buttons(SelectedRow());
    // The remaining-MB label is updated only while splitting counts; otherwise it keeps its last
    // value.
    if (mModel.Splitting())
        lblLeftSizeMB->setText(QStringLiteral("%1 MB").arg(mModel.LeftSizeMB()));
    btnMoveUp->setEnabled(buttons.moveUp);
    btnMoveDown->setEnabled(buttons.moveDown);
    btnAddNewFileInfo->setEnabled(buttons.add);
    cbbVolumeSize->setEnabled(buttons.volumeSize);
    btnEditFileInfo->setEnabled(buttons.edit);
    btnDeleteFileInfo->setEnabled(buttons.remove);
    btnPrior->setEnabled(IsInitialized() && ExistsPriorPage());
    // Next needs the model's consent as well as an initialized page with a page after it.
    btnNext->setEnabled(buttons.next && IsInitialized() && ExistsNextPage());
}

void TfrmFilePartSet::btnPriorClick()
{
    // The model stores what it can and withdraws consent to replace files before the frame leaves
    // the page.
    mModel.Prior();
    PriorPage();
}

void TfrmFilePartSet::btnNextClick()
{
    // The model runs the checks and any message boxes. On false the page stays, with the user's
    // plan untouched.
    if (mModel.Next())
        NextPage();
}

void TfrmFilePartSet::RefreshList()
{
    // Existing items are reused: surplus items are deleted from the end, missing ones appended,
    // and every row's texts rewritten. With 5 items and 3 rows, items 4 and 3 go and items 0 to 2
    // are relabelled, so a selection among them survives.
    lvFileInfoSet->setUpdatesEnabled(false);
    const auto& rows = mModel.Rows();
    const int count = static_cast<int>(rows.size());
    while (lvFileInfoSet->topLevelItemCount() > count)
        delete lvFileInfoSet->takeTopLevelItem(lvFileInfoSet->topLevelItemCount() - 1);
    while (lvFileInfoSet->topLevelItemCount() < count) {
        auto* item = new QTreeWidgetItem(lvFileInfoSet);
        item->setTextAlignment(kColumnSize, Qt::AlignRight | Qt::AlignVCenter);
    }
    for (int i = 0; i < count; ++i) {
        const size_t row = static_cast<size_t>(i);
        QTreeWidgetItem* item = lvFileInfoSet->topLevelItem(i);
        item->setText(kColumnNumber, QString::fromStdString(DataFilePlanModel::RowNumber(row)));
        // The name comes from the control file's text, which is why a change of that text relabels
        // every row.
        item->setText(kColumnName, QStringFromHostPath(mModel.RowFileName(row)));
        item->setText(kColumnSize, QString::number(rows[row].sizeMB));
        item->setText(kColumnFolder, QStringFromHostPath(rows[row].folder));
    }
    lvFileInfoSet->setUpdatesEnabled(true);
}

int TfrmFilePartSet::SelectedRow() const
{
    const QList<QTreeWidgetItem*> selected = lvFileInfoSet->selectedItems();
    // -1 stands for no selection, the form the model's Buttons takes.
    return selected.isEmpty() ? -1 : lvFileInfoSet->indexOfTopLevelItem(selected.first());
}

void TfrmFilePartSet::SelectRow(std::optional<size_t> row)
{
    // Call this after RefreshList with a row the list holds. Clearing and selecting fire
    // itemSelectionChanged, which runs UpdateButtons.
    lvFileInfoSet->clearSelection();
    if (row) {
        QTreeWidgetItem* item = lvFileInfoSet->topLevelItem(static_cast<int>(*row));
        lvFileInfoSet->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TfrmFilePartSet::ScrollToRow(std::optional<size_t> row)
{
    // No row means nothing was added, so nothing scrolls.
    if (row)
        lvFileInfoSet->scrollToItem(lvFileInfoSet->topLevelItem(static_cast<int>(*row)));
}

void TfrmFilePartSet::edtControlFileNameChange()
{
    // The model gets the box's text through HostPathFromQString.
    mModel.SetControlFileText(HostPathFromQString(edtControlFileName->text()));
    RefreshList();
    UpdateButtons();
}

void TfrmFilePartSet::btnBrowserClick()
{
    CSaveDialog dialog(this, mServices);
    // The typed name's folder where it names one, else where control files
    // were last saved.
    QString folder = Ui::StartFolder(kControlFileKind);
    std::string host;
    // When the typed text names no path, the dialog opens in the remembered folder with no name
    // preselected.
    if (HostPathFromTyped(mModel.ControlFileText(), host)) {
        const QString typedFolder = QStringFromHostPath(std::string(HostFolderOf(host)));
        // The typed folder wins only when it exists as a directory.
        if (QFileInfo(typedFolder).isDir())
            folder = typedFolder;
        dialog.selectFile(QStringFromHostPath(std::string(HostNameOf(host))));
    }
    dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().first();
    Ui::RememberFolder(kControlFileKind, QFileInfo(chosen).path());
    // Setting the text runs edtControlFileNameChange, so the model and the list follow the chosen
    // file.
    edtControlFileName->setText(chosen);
}

void TfrmFilePartSet::gbEnableSepVolumeCheckBoxClick(bool checked)
{
    // Unchecking keeps the rows in the model; they count again when the box is checked.
    mModel.SetSplittingChecked(checked);
    UpdateButtons();
}

void TfrmFilePartSet::cbbVolumeSizeChange(int item)
{
    if (item < 0)
        return;
    // The dialog's last folder is passed even when empty, leaving the fallback to the model. The
    // remaining MB change, so the buttons and label are refreshed.
    const std::optional<size_t> last = mModel.ApplyVolumeSize(static_cast<size_t>(item), mNewFilePartParams->GetFolder());
    RefreshList();
    ScrollToRow(last);
    UpdateButtons();
}

void TfrmFilePartSet::btnMoveUpClick()
{
    MoveSelectedRow(&DataFilePlanModel::MoveUp);
}

void TfrmFilePartSet::btnMoveDownClick()
{
    MoveSelectedRow(&DataFilePlanModel::MoveDown);
}

// Up and down share this path through a member pointer. The model answers the row to select, and
// the list is refreshed before selecting so that the item exists and shows its new texts. The
// selection change itself runs UpdateButtons.
void TfrmFilePartSet::MoveSelectedRow(size_t (DataFilePlanModel::*move)(size_t))
{
    const int selected = SelectedRow();
    if (selected < 0)
        return;
    const size_t row = (mModel.*move)(static_cast<size_t>(selected));
    RefreshList();
    SelectRow(row);
    ScrollToRow(row);
}

void TfrmFilePartSet::btnAddNewFileInfoClick()
{
    // The control file's folder is offered only while the dialog has no folder; later adds keep
    // the dialog's last folder.
    if (mNewFilePartParams->GetFolder().empty())
        mNewFilePartParams->SetFolder(mModel.ControlFolder());
    // The dialog's limit is whichever is smaller, the MB remaining or the dialog's own maximum;
    // with 700 MB remaining and a larger maximum, it is 700.
    mNewFilePartParams->SetAllocateSizeLimit(static_cast<uint32_t>(
        std::min<uint64_t>(mModel.LeftSizeMB(), NewFilePartParamsModel::kMaxAllocateSizeMB)));
    if (mNewFilePartParams->ShowModal() != Ui::mrOk)
        return;
    // The model may still refuse, for example for a folder that no longer exists. The answer is
    // then empty and nothing scrolls.
    const std::optional<size_t> row =
        mModel.AddFilePart(mNewFilePartParams->GetFolder(), mNewFilePartParams->GetAllocateSizeMB());
    RefreshList();
    ScrollToRow(row);
    UpdateButtons();
}

void TfrmFilePartSet::btnEditFileInfoClick()
{
    const int selected = SelectedRow();
    if (selected < 0)
        return;
    const size_t row = static_cast<size_t>(selected);
    // The dialog opens on the row's folder, and its size limit is the row's present size.
    mNewFilePartParams->SetFolder(mModel.Rows()[row].folder);
    mNewFilePartParams->SetAllocateSizeLimit(mModel.Rows()[row].sizeMB);
    if (mNewFilePartParams->ShowModal() != Ui::mrOk)
        return;
    (void)mModel.EditFilePart(row, mNewFilePartParams->GetFolder(), mNewFilePartParams->GetAllocateSizeMB());
    RefreshList();
    UpdateButtons();
}

void TfrmFilePartSet::btnDeleteFileInfoClick()
{
    const int selected = SelectedRow();
    if (selected < 0)
        return;
    mModel.DeleteFilePart(static_cast<size_t>(selected));
    RefreshList();
    // Rows after the deleted one shift up and take new numbers and names, so no row stays
    // selected.
    SelectRow(std::nullopt);
    UpdateButtons();
}

} // namespace Qvt
