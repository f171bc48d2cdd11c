// The CD-from-disc wizard: the source page, the compression and protection
// pages, the data-file page and the progress page over one context, whose
// creator reads the disc into a new CD image.
#include "QvtCoreDLL/DiscReader/DiscImageCreator.h"
#include "QvtCoreDLL/DiscReader/FileCdromImageFromCdromForm.h"
#include "QvtCoreDLL/Exports/ExportGuard.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Pages/CompressParamsForm.h"
#include "QvtCoreDLL/Wizard/Pages/ProtectedImageWizard.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

constexpr SProtectedImageWizard kCdromWizard{FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT, &RunDiscImageCreator, "光盘镜像"};

} // namespace

namespace Core {

CErrorState* QvtRunNewCdromImageWizard(CErrorState* error, char* pathBuffer, uint32_t bufferSize,
                                       QvtUnitAddress sourceDevice, CDynHalvornHelper* publicKeyHelper)
{
    return AnswerPair(error, [&] {
        return RunProtectedImageWizard<TfrmFileCdromImageFromCdrom, TfrmCompressParams>(
            kCdromWizard, pathBuffer, bufferSize, publicKeyHelper,
            [sourceDevice](WizardContext& context) { context.sourceCdromAddress = sourceDevice; });
    });
}

} // namespace Core
} // namespace Qvt
