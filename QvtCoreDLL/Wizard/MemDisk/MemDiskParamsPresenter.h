// The memory-disk wizard's parameter page: the disk's size in MB, whether
// the driver formats it when it is mounted and whether its memory may be
// paged out. The size is offered up to a quarter of the machine's memory,
// and never 4096 MB or more, which a memory disk cannot hold; from an
// eighth of the memory on, Next first asks whether to go on. The file
// system is the first of FAT32, FAT16 and FAT12 that the size allows.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

class CWizardPage;

// The page on screen, or a headless page in tests.
class IMemDiskParamsView {
public:
    virtual ~IMemDiskParamsView() = default;
    virtual void SetSizeRange(int32_t minimum, int32_t maximum) = 0;
    virtual void SetSize(int32_t sizeMB) = 0;
    virtual int32_t Size() const = 0;
    virtual void SetAutoFormat(bool on) = 0;
    virtual bool AutoFormat() const = 0;
    virtual void SetPageableMemory(bool on) = 0;
    virtual bool PageableMemory() const = 0;
    virtual void EnableButtons(bool prior, bool next) = 0;
};

class MemDiskParamsPresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000B;
    // The largest memory disk in MB: its size must stay below 4 GiB.
    static constexpr int32_t kMaxSizeMB = 4095;

    MemDiskParamsPresenter(CWizardPage& page, IMemDiskParamsView& view, ISystemInfo& system,
                           IMessageBoxes& messageBoxes)
        : mPage(page), mView(view), mSystem(system), mMessageBoxes(messageBoxes)
    {
    }

    // Loads the size and both boxes from the context (the page runs the
    // base behaviour first); the size range follows the machine's memory.
    void InitializeThisPage();
    // Prior where a page lies before, Next where one lies after.
    void UpdateButtons();
    // True at once below an eighth of the machine's memory, else the user's
    // answer to the warning.
    bool ConfirmSize();
    // Stores the choices and the file system and shows the next page,
    // unless the user declined the size.
    void btnNextClick();

    // The file system a formatted disk of `sizeMB` gets (EQvtFileSystemChoice):
    // FAT32, else FAT16, else FAT12, whichever the size allows first; none
    // when it allows none.
    static uint32_t FileSystemFor(uint64_t sizeMB);

private:
    uint64_t TotalMemoryMB() { return mSystem.TotalMemoryBytes() >> 20; }

    CWizardPage& mPage;
    IMemDiskParamsView& mView;
    ISystemInfo& mSystem;
    IMessageBoxes& mMessageBoxes;
};

} // namespace Qvt
