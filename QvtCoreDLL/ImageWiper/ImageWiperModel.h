// The wiper page's logic, the first page of the wiper wizard: the file to
// wipe (shown as a Linux path; a typed Windows form is taken too) and the
// number of passes, 1 to 100. Start builds the plan of what the wipe
// destroys and asks the user with every file listed (to be destroyed, with
// its size; left, with the reason); only a yes leads on to the progress
// page, whose creator then runs exactly that plan. A plan that cannot write
// anything (a damaged control file, a file that cannot be opened) needs no
// consent: the progress page shows why it stopped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QvtCoreDLL/ImageWiper/WipePlan.h"
#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

struct WizardContext;

class ImageWiperModel {
public:
    static constexpr uint32_t kMinPasses = 1;
    static constexpr uint32_t kMaxPasses = 100;
    static constexpr uint32_t kDefaultPasses = 3;
    static constexpr const char* kConfirmQuestion = "以下文件将被彻底粉碎，且无法恢复，是否继续?";
    static constexpr const char* kConfirmCaption = "粉碎确认";

    ImageWiperModel(IWipeFileSystem& files, ISystemInfo& system, IMessageBoxes& messageBoxes)
        : mFiles(files), mSystem(system), mMessageBoxes(messageBoxes) {}
    ImageWiperModel(const ImageWiperModel&) = delete;
    ImageWiperModel& operator=(const ImageWiperModel&) = delete;

    // Each showing of the page: a context without passes gets the default.
    void Initialize(WizardContext& context);
    // The file box's text and the passes, as the context stands.
    const std::string& FileText() const { return mFileText; }
    uint32_t Passes() const;

    // Whether the typed path names a file that exists.
    bool CanStart(std::string_view typed) const;
    // Stores the path and the passes in the context and builds the plan;
    // true when the wipe may run (the user agreed, or nothing will be
    // written). False leaves every file as it was.
    bool Start(std::string_view typed, uint32_t passes);

    const WipePlan& Plan() const { return mPlan; }
    // The lines of the confirmation's list: each target, then each entry
    // left, with why.
    std::vector<std::string> ConfirmationLines() const;

    // The context's process callback; its parameter is the model.
    static void RunWipe(WizardContext& context, void* model);

private:
    IWipeFileSystem& mFiles;
    ISystemInfo& mSystem;
    IMessageBoxes& mMessageBoxes;
    WizardContext* mContext = nullptr;
    std::string mFileText;
    WipePlan mPlan;
};

} // namespace Qvt
