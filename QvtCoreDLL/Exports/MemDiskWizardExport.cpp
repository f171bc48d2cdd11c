// The memory-disk wizard, as the console and the image builder window start
// it: the parameter page, the data-file page (which names the control file)
// and the progress page, whose creator writes the control file. The new
// file's path goes back in the caller's buffer.
#include "Platform/Ui/Synchronize.h"
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Ui/DllApplication.h"
#include "QvtCoreDLL/Wizard/Frame/CreatedFiles.h"
#include "QvtCoreDLL/Wizard/Frame/CreatingProgressForm.h"
#include "QvtCoreDLL/Wizard/Pages/FilePartSetForm.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/MemDisk/MemDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Frame/NewImageWizardForm.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt::Core {
namespace {

CErrorState RunWizard(char* pathBuffer, uint32_t bufferSize)
{
    WizardContext context;
    if (CErrorState accepted = AcceptPathBuffer(context, pathBuffer, bufferSize); accepted.IsError())
        return accepted;
    TfrmNewImageWizard frame;
    TfrmMemDiskImageParams params;
    TfrmFilePartSet fileParts;
    TfrmCreatingProgress progress;
    context.contextType = MEM_DISK_IMAGE_CONTEXT;
    // The format box starts checked.
    context.MemDisk.fileSystemType = eQvtFileSystemChoice_Fat16;
    context.wizardPageCount = 3;
    context.wizardPages = {&params, &fileParts, &progress};
    context.processCallback = CreateMemDiskImage;
    frame.SetTitle("硬盘(内存)镜像");
    if (frame.Execute(context))
        context.error = CopyPathOut(context, pathBuffer, bufferSize);
    return context.error;
}

} // namespace

CErrorState* QvtRunNewMemDiskWizard(CErrorState* error, char* pathBuffer, uint32_t bufferSize)
{
    return AnswerPair(error, [&] {
        if (!CanShowForms())
            return CErrorState(eQvtError_FeatureUnavailable, 0);
        CErrorState result;
        Ui::Synchronize([&] { result = RunWizard(pathBuffer, bufferSize); });
        return result;
    });
}

} // namespace Qvt::Core
