// The file-disk wizard's first page: the new disk's size in whole MB and the
// FAT kind the creator formats it with, or none. Each FAT kind holds only
// some sizes; while the user edits the size the choice follows it to the
// largest kind that holds it, and Next refuses a size the chosen kind
// cannot hold. What the context stores wins when the page is shown again.
#pragma once

#include <cstdint>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

class CWizardPage;

// The page on screen, or a headless page in tests. The file-system items:
// 0 FAT12, 1 FAT16, 2 FAT32, 3 none; -1 when none is selected.
class IFileDiskParamsView {
public:
    virtual ~IFileDiskParamsView() = default;
    // Sets the size box without passing through SizeEdited.
    virtual void ShowSize(uint32_t sizeMB) = 0;
    // The typed size; 0 for a text that is no whole number of MB.
    virtual uint32_t SizeMB() const = 0;
    // Puts the keyboard focus on the size box, its text selected.
    virtual void FocusSize() = 0;
    virtual void SelectFileSystem(int item) = 0;
    virtual int SelectedFileSystem() const = 0;
    virtual void EnableButtons(bool prior, bool next) = 0;
};

class FileDiskParamsPresenter {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000C;
    static constexpr uint32_t kMinSizeMB = 1;
    static constexpr uint32_t kMaxSizeMB = 999999999;
    static constexpr int kNoFileSystemItem = 3;

    FileDiskParamsPresenter(CWizardPage& page, IFileDiskParamsView& view, IMessageBoxes& messageBoxes)
        : mPage(page), mView(view), mMessageBoxes(messageBoxes)
    {
    }
    FileDiskParamsPresenter(const FileDiskParamsPresenter&) = delete;
    FileDiskParamsPresenter& operator=(const FileDiskParamsPresenter&) = delete;

    // Shows the context's size and file system (the page runs the base
    // behaviour first).
    void InitializeThisPage();
    // Next when an item is selected and a page lies after; Prior when one
    // lies before.
    void UpdateButtons();
    // The user changed the size: the largest FAT kind that holds it, FAT32
    // before FAT16 before FAT12, else no file system.
    void SizeEdited();
    // Refuses, with a message box and the focus back on the size box, a
    // size outside 1 to 999999999 MB or one the chosen FAT kind cannot
    // hold; otherwise stores size and file system and shows the next page.
    void btnNextClick();

    // The context's file-system value of an item and the item of a value.
    static uint32_t FileSystemOfItem(int item);
    static int ItemOfFileSystem(uint32_t fileSystemType);
    // Whether an item's FAT kind holds `sizeMB`; the last item holds any.
    static bool ItemHoldsSize(int item, uint64_t sizeMB);

private:
    CWizardPage& mPage;
    IFileDiskParamsView& mView;
    IMessageBoxes& mMessageBoxes;
};

} // namespace Qvt
