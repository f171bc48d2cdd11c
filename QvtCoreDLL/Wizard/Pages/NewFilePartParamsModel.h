// The new-data-file dialog's logic: the dialog picks the folder and the size
// in MB of one data file. A folder is usable when it exists and its volume
// has more than 1 MB free for this user; the size box then runs up to the
// free MB and starts at the most the page allows for this file. A new
// sub-folder gets the first free name of "新建文件夹", "新建文件夹 (2)", ...
// Folders are Linux paths; the machine is asked through ISystemInfo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

class NewFilePartParamsModel {
public:
    // The size box's range and first value.
    static constexpr uint32_t kMinAllocateSizeMB = 1;
    static constexpr uint32_t kMaxAllocateSizeMB = 9999999;
    static constexpr uint32_t kInitialAllocateSizeMB = 100;

    NewFilePartParamsModel(ISystemInfo& system, IMessageBoxes& messageBoxes)
        : mSystem(system), mMessageBoxes(messageBoxes) {}

    // What the dialog shows for a selected folder: whether it is usable
    // (New folder and OK enabled), and then the size box's new maximum and
    // value; an unusable folder leaves the size box alone.
    struct SFolderState {
        bool usable = false;
        uint32_t maximum = 0;
        uint32_t value = 0;
    };
    SFolderState FolderChanged(std::string_view folder) const;

    // The most MB the page allows for this data file; the size box's value.
    void SetAllocateSizeLimit(uint32_t sizeMB) { mMaxAllocateSizeMB = sizeMB; }
    uint32_t MaxAllocateSizeMB() const { return mMaxAllocateSizeMB; }

    // OK: true when the folder is still there; otherwise the user is told
    // and the dialog stays.
    bool ConfirmFolder(std::string_view folder) const;

    // The first name of a new sub-folder of `parent` that nothing holds yet.
    std::string MakeNewFolderName(std::string_view parent) const;

private:
    ISystemInfo& mSystem;
    IMessageBoxes& mMessageBoxes;
    uint32_t mMaxAllocateSizeMB = 0;
};

// Whether `folder` (a Linux path) is a folder; when it is not, the message
// box "目录" + folder + "不存在" says so.
bool ConfirmFolderExists(ISystemInfo& system, IMessageBoxes& messageBoxes, std::string_view folder);

} // namespace Qvt
