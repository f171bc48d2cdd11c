/*
 * Builds the cipher page from the shared choice-page form with the cipher and mode box names. The
 * form itself is handed to the presenter as both the wizard page and the view.
 */
#include "QvtCoreDLL/Wizard/Pages/CipherParamsForm.h"

namespace Qvt {
namespace {

constexpr const char* kCipherParamsDescription =
    "请根据需要选择需要的加密算法以及加密模式.\n关于加密算法与加密模式的介绍，请查阅帮助信息.\n\n"
    "设置完毕继续向导，请单击下一步按钮.\n更改已设置参数，请单击上一步按钮.\n取消设置并退出向导，请单击取消按钮.";

} // namespace

TfrmCipherParams::TfrmCipherParams(const SWizardServices& services, IPkiPageAccess& pki)
    : TChoicePageForm("frmCipherParams", QStringLiteral("设置加密参数"), services,
                      {"lblCipherAlgorithm", QStringLiteral("加密算法"), "cbbCipherAlgorithm"},
                      {"lblCipherMode", QStringLiteral("加密模式"), "cbbCipherMode"}),
      mPresenter(*this, *this, services, pki)
{
    // Only the description and the help topic are specific to this page.
    SetDescription(QString::fromUtf8(kCipherParamsDescription));
    SetHelpTopic(CipherParamsPresenter::kHelpTopic);
}

} // namespace Qvt
