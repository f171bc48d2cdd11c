/*
 * Builds the compression page from the shared choice-page form with the compressor and level box
 * names. The form itself serves the presenter as both page and view.
 */
#include "QvtCoreDLL/Wizard/Pages/CompressParamsForm.h"

namespace Qvt {
namespace {

constexpr const char* kCompressParamsDescription =
    "请根据需要选择需要的压缩算法以及压缩级别.\n关于压缩算法与压缩级别的介绍，请查阅帮助信息.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";

} // namespace

TfrmCompressParams::TfrmCompressParams(const SWizardServices& services)
    : TChoicePageForm("frmCompressParams", QStringLiteral("设置压缩参数"), services,
                      {"lblCompressAlgorithm", QStringLiteral("压缩算法"), "cbbCompressAlgorithm"},
                      {"lblCompressLevel", QStringLiteral("压缩级别"), "cbbCompressLevel"}),
      mPresenter(*this, *this)
{
    // Only the description and the help topic differ from the cipher page.
    SetDescription(QString::fromUtf8(kCompressParamsDescription));
    SetHelpTopic(CompressParamsPresenter::kHelpTopic);
}

} // namespace Qvt
