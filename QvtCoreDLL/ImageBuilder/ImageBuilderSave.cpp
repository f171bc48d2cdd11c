#include "QvtCoreDLL/ImageBuilder/ImageBuilderSave.h"

#include <exception>
#include <functional>
#include <new>

#include "Platform/Ui/ExceptionBox.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"
#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ProtectedImageWizard.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

constexpr char kLayoutFailed[] = "创建光盘镜像失败";

constexpr SProtectedImageWizard kCdFromFilesWizard{FILE_CDROM_IMAGE_CONTEXT, &RunFileCdromImageCreator, "光盘镜像"};

// The builder's state lives from its reset to the end of the save action.
class CIsoBuild {
public:
    CIsoBuild() = default;
    ~CIsoBuild() { IsoBuilderFree(); }
    CIsoBuild(const CIsoBuild&) = delete;
    CIsoBuild& operator=(const CIsoBuild&) = delete;
};

// The tree's files go to the builder under their names in the window, the
// root's name as the volume identifier.
void LayOut(const ImageBuilderTreeModel& model)
{
    IsoBuilderReset();
    IsoSetOption(0, model.RootName());
    IsoSetProgressCallback(&CdFromFilesProgress);
    model.ForEachFile([](const std::string& imagePath, const std::string& sourcePath) {
        IsoAddPath(imagePath, sourcePath);
    });
    IsoBuildLayout();
}

CErrorState* RunWork(CErrorState* result, void* work, void*)
{
    (*static_cast<const std::function<void()>*>(work))();
    result->ClearError();
    return result;
}

// Lays the image out under the busy dialog; what the layout raised, or
// what kept the dialog from running it, comes back.
std::exception_ptr LayOutUnderBusyDialog(const ImageBuilderTreeModel& model)
{
    std::exception_ptr failure;
    const std::function<void()> work = [&] {
        try {
            LayOut(model);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    const CErrorState shown = Core::QvtRunWithBusyDialog(kBusyText, &RunWork, const_cast<std::function<void()>*>(&work),
                                                         nullptr);
    if (!failure && shown.IsError())
        failure = std::make_exception_ptr(CComboError(shown));
    return failure;
}

// The builder's own exception carries only its number: the user reads that
// the image could not be made, and the number.
std::exception_ptr ForTheUser(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ISOException& exception) {
        return std::make_exception_ptr(
            Ui::Exception(std::string(kLayoutFailed) + "，错误号: " + std::to_string(exception.Code())));
    } catch (...) {
        return failure;
    }
}

} // namespace

CErrorState PressImage(const ImageBuilderTreeModel& model, CDynHalvornHelper* pkiHelper, CUtf8Text& controlFileName)
{
    TfrmNewImageWizard frame;
    TfrmCompressParams compressParams;

    const CIsoBuild build;
    if (const std::exception_ptr failure = LayOutUnderBusyDialog(model)) {
        Ui::ShowException(ForTheUser(failure));
        return CErrorState(eQvtError_Cancelled, 0);
    }

    WizardContext context;
    context.totalImageSize = uint64_t{IsoGetTotalSectors()} * kIsoSectorSize;
    if (!RunProtectedImageFrame(frame, context, {&compressParams}, kCdFromFilesWizard, pkiHelper))
        return context.error.IsError() ? context.error : CErrorState(eQvtError_Cancelled, 0);
    controlFileName = CUtf8Text(context.controlFileName); // the wizard context keeps UTF-8
    return {};
}

} // namespace Qvt
