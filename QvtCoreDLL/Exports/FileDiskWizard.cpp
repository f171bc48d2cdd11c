// The file-disk wizard: the parameter page, the protection pages, the
// data-file page and the progress page over one context, whose creator
// writes the new disk.
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageCreator.h"
#include "QvtCoreDLL/Wizard/FileDisk/FileDiskImageParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ProtectedImageWizard.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

constexpr uint64_t kDefaultDiskSize = 104857600;
constexpr uint32_t kDefaultFileSystem = 2; // FAT16

constexpr SProtectedImageWizard kFileDiskWizard{FILE_DISK_IMAGE_CONTEXT, &RunFileDiskImageCreator, "硬盘镜像"};

} // namespace

namespace Core {

CErrorState* QvtRunNewFileDiskWizard(CErrorState* error, char* pathBuffer, uint32_t bufferSize,
                                     CDynHalvornHelper* publicKeyHelper)
{
    return AnswerPair(error, [&] {
        return RunProtectedImageWizard<TfrmFileDiskImageParams>(kFileDiskWizard, pathBuffer, bufferSize,
                                                                publicKeyHelper, [](WizardContext& context) {
                                                                    context.totalImageSize = kDefaultDiskSize;
                                                                    context.FileDisk.fileSystemType =
                                                                        kDefaultFileSystem;
                                                                });
    });
}

} // namespace Core
} // namespace Qvt
