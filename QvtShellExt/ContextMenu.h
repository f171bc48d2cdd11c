// The shell extension's context menus: one popup named after the product,
// placed next to the shell's Send To entry, holding the items of up to three
// menus. The image menu serves one image file (mount it into a drive,
// repair it, wipe it), the drive menu one virtual drive (mount an image
// into it, unmount it, eject or insert its tray), the archive menu any
// selection (build a self-decrypting program of it). Every action goes to
// the engine, which hands it to the helper server.
//
// Command ids are absolute (the shell's first id plus an offset). A menu
// adds its items only when all of its ids fit below the shell's last id.
// Captions and help texts are UTF-8 inside; the shell reads help texts as
// code page 936 or UTF-16.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"
#include "Platform/Com/ShellExtInterfaces.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtShellExt/ArchiveCommand.h"
#include "QvtShellExt/NamedList.h"

namespace Qvt {

using Win32::HRESULT;
using Win32::LPSTR;
using Win32::UINT;
using Win32::ULONG_PTR;

class CContextMenuFacade;

// The selection: Windows-form paths in the order the shell gave them,
// converted from the shell's stored text once as they are taken. A selected
// name the shell could not give as stored text (one code page 936 cannot
// hold, or one too long) is not left out quietly: the selection remembers
// why it is incomplete, names no single image or drive, and a command on it
// refuses with that pair instead of acting on the rest.
class CConextData {
public:
    void Clear()
    {
        mPaths.clear();
        mRefused = {};
    }
    void Add(CUtf8Text path) { mPaths.push_back(std::move(path)); }
    // A selected name that could not be taken; the first one's pair is kept.
    void Refuse(const CErrorState& why) { mRefused.KeepFirstError(why); }
    const std::vector<CUtf8Text>& Paths() const { return mPaths; }
    size_t Count() const { return mPaths.size(); }
    // Clear, or why a selected name is missing from Paths().
    const CErrorState& Refused() const { return mRefused; }
    // The first path; the class library's exception when there is none.
    const CUtf8Text& First() const;

    // One path whose extension is ".QVT" or ".ISO" in any case.
    bool IsSingleImage() const;
    // One path that is the root of a removable or CD-ROM drive.
    bool IsSingleDrive() const;

private:
    std::vector<CUtf8Text> mPaths;
    CErrorState mRefused;
};

// What all three menus share: the facade they belong to and their range of
// command ids.
class CContextMenu : public CErrorState {
public:
    explicit CContextMenu(CContextMenuFacade& facade);
    virtual ~CContextMenu() = default;
    CContextMenu(const CContextMenu&) = delete;
    CContextMenu& operator=(const CContextMenu&) = delete;

    // Adds the menu's items to `popup` and answers the number of ids used.
    virtual UINT AddMenuItems(Win32::HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                              UINT firstId) = 0;
    virtual HRESULT DoCommand(UINT id, const Win32::CMINVOKECOMMANDINFO& info) = 0;
    // The help text of one of the menu's items; E_FAIL for another id.
    HRESULT GetHelpText(UINT id, UINT type, UINT* reserved, LPSTR buffer, UINT size);

    bool HoldsId(UINT id) const { return mFirstId != kNoId && id >= mFirstId && id <= mLastId; }

protected:
    static constexpr UINT kNoId = 0xFFFFFFFF;

    // The help text of an id of this menu (UTF-8); empty for another id.
    virtual std::string HelpText(UINT id) const = 0;

    // Whether the shell's flags let menus add items.
    static bool FlagsAllow(UINT flags);
    // Whether `count` ids from `firstId` fit up to `lastId`; false without an
    // engine, which the menus then leave out.
    bool IdsFit(UINT firstId, UINT count, UINT lastId) const;
    // Ends AddMenuItems: the range [firstId, firstId + used - 1].
    UINT SetRange(UINT firstId, UINT used);

    const CConextData& Selection() const;

    CContextMenuFacade& mFacade;

private:
    UINT mFirstId = kNoId;
    UINT mLastId = kNoId;
};

class CImageContextMenu final : public CContextMenu {
public:
    using CContextMenu::CContextMenu;
    UINT AddMenuItems(Win32::HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                      UINT firstId) override;
    HRESULT DoCommand(UINT id, const Win32::CMINVOKECOMMANDINFO& info) override;

private:
    std::string HelpText(UINT id) const override;

    CNamedList mDrives;
    UINT mMountId = kNoId;
    UINT mFirstDriveId = kNoId;
    UINT mLastDriveId = kNoId;
    UINT mDoctorId = kNoId;
    UINT mWiperId = kNoId;
};

class CDriveContextMenu final : public CContextMenu {
public:
    using CContextMenu::CContextMenu;
    UINT AddMenuItems(Win32::HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                      UINT firstId) override;
    HRESULT DoCommand(UINT id, const Win32::CMINVOKECOMMANDINFO& info) override;

private:
    std::string HelpText(UINT id) const override;

    CNamedList mImages;
    UINT mMountId = kNoId;
    UINT mBrowseId = kNoId;
    UINT mFirstImageId = kNoId;
    UINT mLastImageId = kNoId;
    UINT mUnmountId = kNoId;
    UINT mEjectId = kNoId;
    UINT mInsertId = kNoId;
    QvtUnitAddress mAddress = 0;
};

class CFSContextMenu final : public CContextMenu {
public:
    using CContextMenu::CContextMenu;
    UINT AddMenuItems(Win32::HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                      UINT firstId) override;
    HRESULT DoCommand(UINT id, const Win32::CMINVOKECOMMANDINFO& info) override;

private:
    std::string HelpText(UINT id) const override;

    UINT mItemId = kNoId;
};

// What a facade runs that a test replaces: the archive command (building a
// self-decrypting program of the selection), and what runs as
// QueryContextMenu starts (nothing; a test throws from it).
struct SContextMenuSeams {
    std::function<void(const CConextData& selection)> archiveCommand = BuildSelfDecryptingExe;
    std::function<void()> onQueryContextMenu;
};

// One per COM object: the selection, the product item's checked bitmap and
// the three menus.
class CContextMenuFacade {
public:
    explicit CContextMenuFacade(SContextMenuSeams seams = {});
    ~CContextMenuFacade();
    CContextMenuFacade(const CContextMenuFacade&) = delete;
    CContextMenuFacade& operator=(const CContextMenuFacade&) = delete;

    HRESULT Initialize(Win32::IDataObject* data);
    HRESULT QueryContextMenu(Win32::HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags);
    HRESULT InvokeCommand(const Win32::CMINVOKECOMMANDINFO* info);
    HRESULT GetCommandString(ULONG_PTR idOffset, UINT type, UINT* reserved, LPSTR buffer, UINT size);

    const CConextData& Selection() const { return mSelection; }
    const SContextMenuSeams& Seams() const { return mSeams; }

private:
    CContextMenu* MenuHolding(UINT id);

    SContextMenuSeams mSeams;
    CConextData mSelection;
    Win32::HBITMAP mCheckedBitmap = nullptr;
    CImageContextMenu mImageMenu{*this};
    CDriveContextMenu mDriveMenu{*this};
    CFSContextMenu mArchiveMenu{*this};
    UINT mFirstId = 0;
};

} // namespace Qvt
