/*
 * Backs the wiper page of the wizard. Initialize binds the wizard context and fills in the default
 * passes and the file box's text. CanStart checks a typed path. Start writes the path and passes
 * back into the context, builds the wipe plan and asks for consent. RunWipe later runs that same
 * stored plan. The context pointer set by Initialize is shared by Passes and Start, so Initialize
 * must run first, and RunWipe depends on Start having filled mPlan.
 */
#include "QvtCoreDLL/ImageWiper/ImageWiperModel.h"

#include "Base/QvtAssert.h"
#include "Platform/Ui/MessageBox.h"
#include "QvtCoreDLL/ImageWiper/ImageWiper.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"

namespace Qvt {
namespace {

std::string SizeText(uint64_t bytes)
{
    char text[32];
    Core::QvtFormatByteSize(bytes, text, sizeof text);
    return text;
}

} // namespace

void ImageWiperModel::Initialize(WizardContext& context)
{
    QVT_ASSERT(context.contextType == WIPE_IMAGE_CONTEXT);
    mContext = &context;
    if (context.overWriteTimes == 0)
        context.overWriteTimes = kDefaultPasses;
    // When the stored path has no host form, the box shows the stored text itself rather than
    // staying empty.
    if (!HostPathFromContext(context.controlFileName, mFileText))
        mFileText = context.controlFileName;
}

uint32_t ImageWiperModel::Passes() const
{
    QVT_ASSERT(mContext != nullptr);
    return mContext->overWriteTimes;
}

bool ImageWiperModel::CanStart(std::string_view typed) const
{
    std::string host;
    return HostPathFromTyped(typed, host) && HostPathKind(mSystem, host) == EPathKind::File;
}

bool ImageWiperModel::Start(std::string_view typed, uint32_t passes)
{
    QVT_ASSERT(mContext != nullptr);
    QVT_ASSERT(passes >= kMinPasses && passes <= kMaxPasses);
    std::string host;
    SContextPath path;
    if (!HostPathFromTyped(typed, host) || !ContextPathFromHost(host, path))
        return false;
    mContext->controlFileName = path.text;
    mContext->overWriteTimes = passes;
    mPlan = BuildWipePlan(path.text, mFiles);
    if (!mPlan.WillWrite())
        return true;
    return mMessageBoxes.MessageBoxWithDetails(kConfirmQuestion, kConfirmCaption,
                                               Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2,
                                               ConfirmationLines()) == Ui::IDYES;
}

std::vector<std::string> ImageWiperModel::ConfirmationLines() const
{
    std::vector<std::string> lines;
    std::vector<std::string> left;
    for (const SWipeEntry& entry : mPlan.dataFiles) {
        if (entry.fate == EWipeFate::Wipe)
            lines.push_back(entry.hostPath + "  (" + SizeText(entry.facts.size) + ")");
        else if (entry.fate != EWipeFate::Merged)
            left.push_back(entry.hostPath + "  (" + FateReason(entry) + "，不粉碎)");
    }
    // The chosen file goes between the wiped data files and the entries left, so the list reads:
    // data targets, then the chosen file, then each refused, missing or blocked entry. Merged
    // entries appear nowhere, because their file is already listed.
    lines.push_back(mPlan.chosen.hostPath + "  (" + SizeText(mPlan.chosen.facts.size) + ")");
    lines.insert(lines.end(), left.begin(), left.end());
    return lines;
}

void ImageWiperModel::RunWipe(WizardContext& context, void* model)
{
    QVT_ASSERT(model != nullptr);
    // The untyped parameter must be the model that ran Start, so that mPlan is the plan the user
    // confirmed.
    const auto& self = *static_cast<ImageWiperModel*>(model);
    RunWipeThread(context, self.mPlan, self.mFiles);
}

} // namespace Qvt
