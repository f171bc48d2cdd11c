/*
 * Builds the wiper wizard's first page: a path box with a browse dialog, a pass-count box and a
 * Start button. The page leaves its decisions to ImageWiperModel, which works on the page's own
 * file system object. InitializeThisPage fills the widgets from the model, and each edit or browse
 * re-checks whether Start may be enabled. WipeImage assembles the frame, this page and the
 * progress page, and points the context's process callback at the model; it returns the context's
 * error once the wizard ends.
 */
#include "QvtCoreDLL/ImageWiper/ImageWiperForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <new>
#include <string>

#include "Platform/Text/Cp936.h"
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

constexpr const char* kDescription =
    "镜像粉碎机将彻底地将镜像文件从您的计算机中删除，使用任何恢复工具都不可能修复数据，"
    "因此在粉碎镜像前先仔细确认您不再需要该镜像数据文件.\n\n"
    "开始粉碎镜像，请单击开始按钮.\n取消粉碎镜像，请单击取消按钮.";

} // namespace

// mFiles is declared before mModel, so it is already constructed when the model receives it.
TfrmImageWiper::TfrmImageWiper(const SWizardServices& services)
    : TWizardPageForm("frmImageWiper", QStringLiteral("参数调整"), services),
      mModel(mFiles, services.systemInfo, services.messageBoxes),
      OpenDialog(this)
{
    SetDescription(QString::fromUtf8(kDescription));
    SetHelpTopic(kHelpTopic);
    // Start stands where Next stands on the other pages; nothing lies before.
    btnStart = btnNext;
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setText(QStringLiteral("开始(&S)"));
    // Start stays disabled until UpdateButtons accepts a path.
    btnStart->setEnabled(false);
    btnPrior->hide();

    auto* pathLabel = NewLabel(this, "Label3", QStringLiteral("文件路径"), QRect(8, 128, 200, 18));
    edtFilePath = new QLineEdit(this);
    edtFilePath->setObjectName(QStringLiteral("edtFilePath"));
    edtFilePath->setGeometry(8, 148, 379, 22);
    pathLabel->setBuddy(edtFilePath);
    // Every edit, including the text that the dialog or InitializeThisPage sets, re-checks Start.
    QObject::connect(edtFilePath, &QLineEdit::textChanged, this, [this] { edtFilePathChange(); });
    btnBrowser = new QPushButton(QStringLiteral("..."), this);
    btnBrowser->setObjectName(QStringLiteral("btnBrowser"));
    btnBrowser->setGeometry(391, 147, 28, 24);
    QObject::connect(btnBrowser, &QPushButton::clicked, this, [this] { btnBrowserClick(); });

    auto* timesLabel = NewLabel(this, "Label1", QStringLiteral("覆盖次数"), QRect(8, 190, 60, 18));
    cseWipeTimes = new QSpinBox(this);
    cseWipeTimes->setObjectName(QStringLiteral("cseWipeTimes"));
    cseWipeTimes->setGeometry(72, 188, 64, 22);
    // The range comes from the model's limits, so the count handed to Start stays within what the
    // model allows.
    cseWipeTimes->setRange(static_cast<int>(ImageWiperModel::kMinPasses),
                           static_cast<int>(ImageWiperModel::kMaxPasses));
    cseWipeTimes->setValue(static_cast<int>(ImageWiperModel::kDefaultPasses));
    timesLabel->setBuddy(cseWipeTimes);
    (void)NewLabel(this, "Label2", QStringLiteral("次"), QRect(142, 190, 30, 18));

    OpenDialog.SetDefaultExt(QStringLiteral(".QVT"));
    OpenDialog.SetFilter(QStringLiteral("QVT文件(*.QVT)|*.QVT"));
    OpenDialog.SetOptions(Ui::ofFileMustExist | Ui::ofPathMustExist | Ui::ofHideReadOnly | Ui::ofEnableSizing);
}

void TfrmImageWiper::InitializeThisPage()
{
    TWizardPageForm::InitializeThisPage();
    // The widgets are filled only after the model has read the context.
    mModel.Initialize(Context());
    edtFilePath->setText(QStringFromHostPath(mModel.FileText()));
    cseWipeTimes->setValue(static_cast<int>(mModel.Passes()));
    UpdateButtons();
}

void TfrmImageWiper::UpdateButtons()
{
    // Start needs all three conditions: the page is initialized, the model accepts the typed path
    // and a next page exists.
    btnStart->setEnabled(IsInitialized() && mModel.CanStart(HostPathFromQString(edtFilePath->text())) && ExistsNextPage());
}

void TfrmImageWiper::btnBrowserClick()
{
    std::string host;
    // Only a typed path that converts preselects a file; otherwise the dialog opens with no name.
    const bool named = HostPathFromTyped(HostPathFromQString(edtFilePath->text()), host);
    OpenDialog.SetFileName(named ? QStringFromHostPath(host) : QString());
    if (OpenDialog.Execute())
        edtFilePath->setText(OpenDialog.FileName());
    UpdateButtons();
}

void TfrmImageWiper::btnStartClick()
{
    // The page advances only when the model starts the wipe; otherwise it stays for the user to
    // correct.
    if (mModel.Start(HostPathFromQString(edtFilePath->text()), static_cast<uint32_t>(cseWipeTimes->value())))
        NextPage();
}

CErrorState WipeImage(const char* imagePath)
{
    if (!Core::CanShowForms())
        return CErrorState(eQvtError_FeatureUnavailable);
    CErrorState result;
    Ui::Synchronize([&] {
        TfrmNewImageWizard frame;
        TfrmImageWiper page;
        TfrmCreatingProgress progress;
        WizardContext context;
        // A path that is no text leaves the box empty for the user to fill.
        if (imagePath != nullptr && Text::Utf8FromCp936(imagePath, context.controlFileName).IsError())
            context.controlFileName.clear();
        context.contextType = WIPE_IMAGE_CONTEXT;
        context.wizardPages = {&page, &progress};
        // Must match the two pages listed above.
        context.wizardPageCount = 2;
        context.processCallback = &ImageWiperModel::RunWipe;
        // The page's model lives as long as the page, that is, until the lambda ends.
        context.processCallbackParam = &page.Model();
        frame.SetTitle("镜像粉碎向导");
        (void)frame.Execute(context);
        // The error is copied out before the context is destroyed at the end of the lambda.
        result = context.error;
    });
    return result;
}

} // namespace Qvt
