/*
 * Fills the compression page's boxes, selects the stored or default compressor and level, and
 * stores the selection into the context's FileDevice fields. The compressor list is "no
 * compression" with id 0, then the factory's compressors. The levels are five fixed entries.
 */
#include "QvtCoreDLL/Wizard/Pages/CompressParamsPresenter.h"

#include <vector>

#include "Base/QvtAssert.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/Frame/WizardPage.h"
#include "Shared/Compress/CompressFactory.h"

namespace Qvt {
namespace {

constexpr int32_t kZip = 1;
constexpr int32_t kStandardLevel = 3;

bool IsCdImageContext(uint8_t type)
{
    return type == FILE_CDROM_IMAGE_CONTEXT || type == FILE_CDROM_IMAGE_FROM_CDROM_CONTEXT;
}

} // namespace

void CompressParamsPresenter::InitializeThisPage()
{
    WizardContext& context = mPage.Context();
    QVT_ASSERT(IsCdImageContext(context.contextType));
    FillCompressAlgorithms(mView.ChoiceBox());
    FillCompressLevels(mView.ParameterBox());
    // Compressor 0 counts as nothing stored, so a "none" chosen earlier comes back as the
    // defaults.
    if (context.FileDevice.compressAlgorithm != 0)
        SelectIds(context.FileDevice.compressAlgorithm, context.FileDevice.compressLevel);
    else
        LoadDefaultParams();
    UpdateButtons();
}

void CompressParamsPresenter::FillCompressAlgorithms(IIdChoiceBox& box)
{
    const CCompressFactory* factory = CCompressFactory::Instance();
    QVT_ASSERT(factory != nullptr);
    std::vector<SIdEntry> entries{{0, "无算法(将不压缩)"}};
    for (uint32_t i = 0; i < factory->GetCompressCount(); ++i) {
        CCompressFactory::CompressInfo info;
        // Factory entries with id 0 are skipped because the fixed "none" entry already carries
        // that id; with two entries holding id 0, findData would select only the first.
        if (factory->GetCompressInfo(i, info) && info.id != 0)
            entries.push_back({info.id, std::string(info.name) + "压缩算法"});
    }
    box.Fill(entries);
}

void CompressParamsPresenter::FillCompressLevels(IIdChoiceBox& box)
{
    // Level ids run from 1 (fastest) to 5 (best); the default kStandardLevel of 3 is the middle
    // one.
    box.Fill({{1, "最快压缩级别"}, {2, "较快压缩级别"}, {3, "标准压缩级别"}, {4, "较好压缩级别"}, {5, "最好压缩级别"}});
}

void CompressParamsPresenter::LoadDefaultParams()
{
    SelectDefaults({"DefCompressAlgorithm", kZip}, {"DefCompressLevel", kStandardLevel});
}

bool CompressParamsPresenter::SaveParams()
{
    WizardContext& context = mPage.Context();
    return Save(context.FileDevice.compressAlgorithm, context.FileDevice.compressLevel);
}

} // namespace Qvt
