/*
 * Adds the product's submenu to the shell's context menu and carries out its commands. The
 * facade's Initialize reads the dropped file list into UTF-8 paths and resolves shortcuts.
 * QueryContextMenu then lets the image, drive and archive menus each claim consecutive ids after
 * the product item's own id, and places the product item after an anchor entry. InvokeCommand and
 * GetCommandString turn the shell's offset back into an id and hand it to the menu holding it.
 * Every menu works through the global gShellExtEngine, which the first menu constructed creates,
 * so Initialize must come before QueryContextMenu, and QueryContextMenu before any command.
 */
#include "QvtShellExt/ContextMenu.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "Platform/Com/Activation.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ShellLink.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/TextErrors.h"
#include "Platform/Text/Utf16.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiExceptions.h"
#include "Platform/Win32/ResourceApi.h"
#include "Platform/Win32/VolumeApi.h"
#include "QvtShellExt/ArchiveCommand.h"
#include "QvtShellExt/ShellExtEngine.h"
#include "QvtShellExt/ShellExtResources.h"

namespace Qvt {
namespace {

using namespace Qvt::Win32;
using Com::CComPtr;

// A path the shell hands over is read into this many bytes; a longer one is
// left out.
constexpr UINT kMaxPath = 260;
// The shell menu's captions are read up to this many characters.
constexpr UINT kMaxCaption = 255;

// The entries after which the product item goes, the first found winning.
constexpr const char* kAnchorCaptions[] = {"搜索(&E)...", "发送到(&N)", "Send &To", "Se&nd To"};

// Pairs of display text and wildcard patterns separated by '|', given to the engine's open dialog
// when the user browses for an image.
constexpr char kOpenFilter[] =
    "所有镜像文件 (*.QVT;*.ISO)|*.QVT;*.ISO|QVT镜像文件 (*.QVT)|*.QVT|ISO镜像文件 (*.ISO)|*.ISO|所有文件 (*.*)|*.*";

// A menu command's action runs in the helper, whose core shows a failure to
// the user in its own error box; the shell only learns that the command ran.
constexpr char kHelperReports[] = "the helper shows its own error box";

// Only ASCII letters change; bytes of 0x80 and up pass through, so the Chinese anchor captions are
// compared byte for byte.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The extension with its dot, as the class library's ExtractFileExt.
std::string FileExtension(const std::string& path)
{
    // A dot counts only if no backslash or colon follows it: "C:\\a.b\\file" gives "" and
    // "C:\\x.iso" gives ".iso".
    const size_t dot = path.find_last_of(".\\:");
    return dot == std::string::npos || path[dot] != '.' ? std::string() : path.substr(dot);
}

std::string FileName(const std::string& path)
{
    // "C:\\img\\a.qvt" gives "a.qvt"; a bare "D:" gives "".
    const size_t slash = path.find_last_of("\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Inserts one item at `position`, which then moves past it.
void Insert(HMENU menu, UINT& position, UINT type, UINT id, const char* caption, HMENU submenu = nullptr,
            UINT state = MFS_ENABLED, HBITMAP checked = nullptr)
{
    // Items are inserted by position (TRUE). Only string items carry an id and caption; a
    // separator sets only its type and state.
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    info.fType = type;
    info.fState = state;
    if (type == MFT_STRING) {
        info.fMask |= MIIM_ID | MIIM_STRING;
        info.wID = id;
        info.dwTypeData = const_cast<char*>(caption);
    }
    if (submenu != nullptr) {
        info.fMask |= MIIM_SUBMENU;
        info.hSubMenu = submenu;
    }
    if (checked != nullptr) {
        info.fMask |= MIIM_CHECKMARKS;
        info.hbmpChecked = checked;
    }
    InsertMenuItemA(menu, position++, TRUE, &info);
}

void InsertSeparator(HMENU menu, UINT& position)
{
    Insert(menu, position, MFT_SEPARATOR, 0, nullptr);
}

// The caption of a plain string item of the shell's menu; nothing for any
// other item.
bool StringCaption(HMENU menu, UINT position, std::string& caption)
{
    // cch is 256, so a longer caption is cut by the API. An item whose fType has any flag besides
    // the string type is rejected, not only separators.
    char text[kMaxCaption + 1] = {};
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STRING;
    info.dwTypeData = text;
    info.cch = sizeof text;
    if (!GetMenuItemInfoA(menu, position, TRUE, &info) || info.fType != MFT_STRING)
        return false;
    caption = text;
    return true;
}

bool IsSeparator(HMENU menu, UINT position)
{
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE;
    return GetMenuItemInfoA(menu, position, TRUE, &info) && (info.fType & MFT_SEPARATOR) != 0;
}

// Where the product item goes after: the first anchor caption found, else
// the shell's index.
UINT AnchorPosition(HMENU menu, UINT index)
{
    // The outer loop runs over the anchors, so the anchor list's order decides the winner, not the
    // menu's order. The comparison ignores ASCII case only.
    const int count = GetMenuItemCount(menu);
    for (const char* anchor : kAnchorCaptions) {
        for (int i = 0; i < count; ++i) {
            std::string caption;
            if (StringCaption(menu, static_cast<UINT>(i), caption) && Upper(caption) == Upper(anchor))
                return static_cast<UINT>(i);
        }
    }
    return index;
}

// `text` (code page 936 bytes) cut to at most `room` bytes, never inside a
// double-byte character.
size_t Cp936Cut(const std::string& text, size_t room)
{
    // A byte of 0x81 or more is taken as the lead of a two-byte character. With room 2 and text
    // "A" followed by one double-byte character, 'A' takes 1 byte, the pair would reach 3, so the
    // cut is 1. The min covers a lone lead byte at the end: text {0x81} with room 5 reaches at=2,
    // capped to 1.
    size_t at = 0;
    while (at < text.size()) {
        const size_t width = static_cast<unsigned char>(text[at]) >= 0x81 ? 2 : 1;
        if (at + width > room)
            break;
        at += width;
    }
    return std::min(at, text.size());
}

// A path of the selection: a shortcut resolves to its target (nothing when
// it cannot be resolved), any other path to itself.
bool Resolve(const std::string& path, std::string& resolved)
{
    // The ".LNK" test ignores case. A shortcut is loaded from its UTF-16 path, and its target is
    // read as code page 936 into 260 bytes. Anything but S_OK from GetPath, including S_FALSE for
    // a link with no path, fails the resolve.
    if (Upper(FileExtension(path)) != ".LNK") {
        resolved = path;
        return true;
    }
    CComPtr<IShellLinkA> link;
    CComPtr<IPersistFile> file;
    std::u16string wide;
    char target[kMaxPath] = {};
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.OutVoid())) ||
        FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())) || !Com::Utf16FromUtf8(path, wide) ||
        FAILED(file->Load(wide.c_str(), 0)) || link->GetPath(target, sizeof target, nullptr, 0) != S_OK)
        return false;
    return Text::Utf8FromCp936(target, resolved).IsntError();
}

// The engine lives until the module is unloaded; no object counts it. Its
// owner is made right after it, so that it goes before everything the
// engine made and still uses as it goes.
void MakeEngine()
{
    // new (std::nothrow) leaves the engine null when allocation fails; the owner's destructor then
    // deletes a null pointer, which does nothing. The static owner is built only on the first
    // call.
    struct SOwner {
        ~SOwner()
        {
            delete gShellExtEngine;
            gShellExtEngine = nullptr;
        }
    };
    gShellExtEngine = new (std::nothrow) CShellExtEngine;
    static SOwner owner;
}

} // namespace

// ---- The selection ------------------------------------------------------

const CUtf8Text& CConextData::First() const
{
    // With no kept path, this throws Ui::Exception instead of reading an empty list.
    if (mPaths.empty())
        throw Ui::Exception("List index out of bounds (0)");
    return mPaths.front();
}

bool CConextData::IsSingleImage() const
{
    // Exactly one kept path and no refused name are required; "D:\\Disk.iso" gives ".ISO" and
    // qualifies.
    if (mPaths.size() != 1 || mRefused.IsError())
        return false;
    const std::string extension = Upper(FileExtension(mPaths.front().Bytes()));
    return extension == ".QVT" || extension == ".ISO";
}

bool CConextData::IsSingleDrive() const
{
    if (mPaths.size() != 1 || mRefused.IsError())
        return false;
    // GetDriveTypeA takes an ANSI path, so the UTF-8 path is stored back as code page 936 first.
    // Only removable and CD-ROM drives count; a folder that is not a drive root does not.
    CCp936Text stored;
    if (Text::ToCp936(mPaths.front(), stored).IsError())
        return false;
    const UINT type = GetDriveTypeA(stored.CStr());
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

// ---- What the menus share -----------------------------------------------

CContextMenu::CContextMenu(CContextMenuFacade& facade) : mFacade(facade)
{
    // The second test catches a failed allocation. Otherwise the menu takes on the engine's error
    // state.
    if (gShellExtEngine == nullptr)
        MakeEngine();
    if (gShellExtEngine == nullptr)
        SetError(eQvtError_OutOfMemory);
    else
        SetErrorState(*gShellExtEngine);
}

bool CContextMenu::FlagsAllow(UINT flags)
{
    // The low four bits must be CMF_NORMAL, unless explore or verbs-only is set; CMF_DEFAULTONLY
    // alone is refused.
    return (flags & 0xF) == CMF_NORMAL || (flags & (CMF_EXPLORE | CMF_VERBSONLY)) != 0;
}

bool CContextMenu::IdsFit(UINT firstId, UINT count, UINT lastId) const
{
    // Written as a difference so that firstId + count never overflows. With firstId 100 and lastId
    // 104, a count of 5 fits (4 <= 4) and 6 does not. Callers pass a count of at least 1.
    return gShellExtEngine != nullptr && firstId <= lastId && count - 1 <= lastId - firstId;
}

UINT CContextMenu::SetRange(UINT firstId, UINT used)
{
    // Zero ids used sets both ends to kNoId. Otherwise, firstId 101 with 3 used gives 101..103.
    // used is returned so callers can return this call directly.
    mFirstId = used == 0 ? kNoId : firstId;
    mLastId = used == 0 ? kNoId : firstId + used - 1;
    return used;
}

const CConextData& CContextMenu::Selection() const
{
    return mFacade.Selection();
}

// The checks run in order: no help text gives E_FAIL; verb and validate requests give E_NOTIMPL;
// any other type, a null buffer or a zero size gives E_FAIL.
HRESULT CContextMenu::GetHelpText(UINT id, UINT type, UINT*, LPSTR buffer, UINT size)
{
    const std::string text = HelpText(id);
    if (text.empty())
        return E_FAIL;
    if (type == GCS_VERBA || type == GCS_VERBW || type == GCS_VALIDATEA || type == GCS_VALIDATEW)
        return E_NOTIMPL;
    if ((type != GCS_HELPTEXTA && type != GCS_HELPTEXTW) || buffer == nullptr || size == 0)
        return E_FAIL;
    if (type == GCS_HELPTEXTA) {
        std::string cp936;
        if (Text::Cp936FromUtf8(text, cp936).IsError())
            return E_FAIL;
        // One byte is kept for the terminator. With size 4 and two double-byte characters (4
        // bytes), only the first character is copied.
        const size_t length = Cp936Cut(cp936, size - 1);
        std::memcpy(buffer, cp936.data(), length);
        buffer[length] = '\0';
        return S_OK;
    }
    std::u16string utf16;
    if (!Com::Utf16FromUtf8(text, utf16))
        return E_FAIL;
    // Here size is counted in UTF-16 units. The high-surrogate check applies only when the text
    // was actually cut.
    size_t length = std::min<size_t>(utf16.size(), size - 1);
    if (length > 0 && length < utf16.size() && Text::IsHighSurrogate(utf16[length - 1]))
        --length; // never half a surrogate pair
    utf16.resize(length);
    utf16.push_back(u'\0');
    std::memcpy(buffer, utf16.data(), utf16.size() * sizeof(char16_t));
    return S_OK;
}

// ---- The image menu -----------------------------------------------------

UINT CImageContextMenu::AddMenuItems(HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                                     UINT firstId)
{
    // A failed image-type query hides the whole menu; an image type with no drive list throws
    // instead.
    uint32_t imageType = 0;
    if (!FlagsAllow(flags) || !Selection().IsSingleImage() || gShellExtEngine == nullptr ||
        gShellExtEngine->QueryImageType(Selection().First(), imageType).IsError())
        return SetRange(firstId, 0);
    gShellExtEngine->RefreshDeviceLists();
    // Ids from an earlier query are cleared so they cannot match a command.
    mMountId = mFirstDriveId = mLastDriveId = mDoctorId = mWiperId = kNoId;
    if (!gShellExtEngine->GetDriveList(mDrives, imageType))
        throw Ui::Exception("Invalid image type");
    const UINT drives = static_cast<UINT>(mDrives.Count());
    // The ids are the mount item, one per drive, the doctor and the wiper. With firstId 101 and
    // two drives: mount 101, drives 102–103, doctor 104, wiper 105, so 5 ids are used.
    if (!IdsFit(firstId, drives + 3, lastId))
        return SetRange(firstId, 0);

    UINT id = firstId;
    mMountId = id++;
    HMENU submenu = nullptr;
    // With no drives, or when the popup cannot be made, no drive ids are given out and the mount
    // item is grayed. The count returned is then id - firstId, not drives + 3.
    if (drives != 0 && (submenu = CreatePopupMenu()) != nullptr) {
        UINT at = 0;
        mFirstDriveId = id;
        for (const SNamedEntry& drive : mDrives.Entries())
            Insert(submenu, at, MFT_STRING, id++, std::string(drive.Value()).c_str());
        mLastDriveId = id - 1;
    }
    mDoctorId = id++;
    mWiperId = id++;
    if (separatorFirst)
        InsertSeparator(popup, position);
    Insert(popup, position, MFT_STRING, mMountId, "载入镜像到(&M)", submenu,
           submenu == nullptr ? MFS_GRAYED : MFS_ENABLED);
    InsertSeparator(popup, position);
    Insert(popup, position, MFT_STRING, mDoctorId, "镜像文件医生(&D)");
    Insert(popup, position, MFT_STRING, mWiperId, "镜像文件粉碎机(&W)");
    return SetRange(firstId, id - firstId);
}

HRESULT CImageContextMenu::DoCommand(UINT id, const CMINVOKECOMMANDINFO&)
{
    // The mount item itself opens a submenu and runs nothing. The engine's result is ignored and
    // the shell always gets S_OK.
    const CUtf8Text& path = Selection().First();
    CErrorState result;
    if (mFirstDriveId != kNoId && id >= mFirstDriveId && id <= mLastDriveId)
        result = gShellExtEngine->MountImage(path, mDrives.Entries()[id - mFirstDriveId].value);
    else if (id == mDoctorId)
        result = gShellExtEngine->RepairImage(path);
    else if (id == mWiperId)
        result = gShellExtEngine->WipeImage(path);
    IgnoreError(result, kHelperReports);
    return S_OK;
}

std::string CImageContextMenu::HelpText(UINT id) const
{
    const std::string file = FileName(Selection().First().Bytes());
    if (id == mMountId)
        return "载入镜像" + file + "到选定的驱动器中";
    if (mFirstDriveId != kNoId && id >= mFirstDriveId && id <= mLastDriveId)
        return "载入镜像" + file + "到驱动器" + std::string(mDrives.Entries()[id - mFirstDriveId].Name()) + ":\\中";
    if (id == mDoctorId)
        return "启动镜像医生工具，并尝试修复镜像" + file;
    if (id == mWiperId)
        return "启动镜像粉碎机，完全删除(不可恢复)镜像" + file;
    return {};
}

// ---- The drive menu -----------------------------------------------------

UINT CDriveContextMenu::AddMenuItems(HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                                     UINT firstId)
{
    // The drive letter is the first byte of the path. A letter the engine does not know hides the
    // menu.
    if (!FlagsAllow(flags) || !Selection().IsSingleDrive() || gShellExtEngine == nullptr)
        return SetRange(firstId, 0);
    const char letter = Selection().First().Bytes()[0];
    gShellExtEngine->RefreshDeviceLists();
    uint32_t cdFlag = 0;
    QvtUnitAddress address = 0;
    if (!gShellExtEngine->FindDriveByLetter(letter, cdFlag, address))
        return SetRange(firstId, 0);
    mAddress = address;
    gShellExtEngine->RefreshRecentImages();
    mMountId = mBrowseId = mFirstImageId = mLastImageId = mUnmountId = mEjectId = mInsertId = kNoId;
    gShellExtEngine->GetRecentImages(mImages, cdFlag);
    const UINT images = static_cast<UINT>(mImages.Count());
    // The ids are mount, browse, unmount, eject and insert, plus one per recent image. With
    // firstId 101 and two images: mount 101, browse 102, images 103–104, unmount 105, eject 106,
    // insert 107.
    if (!IdsFit(firstId, images + 5, lastId))
        return SetRange(firstId, 0);

    UINT id = firstId;
    mMountId = id++;
    const HMENU submenu = CreatePopupMenu();
    if (submenu != nullptr) {
        UINT at = 0;
        mBrowseId = id++;
        Insert(submenu, at, MFT_STRING, mBrowseId, "浏览镜像(&O)...");
        if (images != 0) {
            InsertSeparator(submenu, at);
            mFirstImageId = id;
            for (const SNamedEntry& image : mImages.Entries())
                Insert(submenu, at, MFT_STRING, id++, std::string(image.Name()).c_str());
            mLastImageId = id - 1;
        }
    } else {
        // Skipping the ids keeps unmount, eject and insert at the same offsets, so images + 5 ids
        // are still used.
        id += 1 + images; // the submenu's ids stay unused
    }
    mUnmountId = id++;
    mEjectId = id++;
    mInsertId = id++;
    if (separatorFirst)
        InsertSeparator(popup, position);
    Insert(popup, position, MFT_STRING, mMountId, "载入镜像(&M)", submenu,
           submenu == nullptr ? MFS_GRAYED : MFS_ENABLED);
    Insert(popup, position, MFT_STRING, mUnmountId, "卸载镜像(&U)");
    InsertSeparator(popup, position);
    Insert(popup, position, MFT_STRING, mEjectId, "弹出托盘(&E)");
    Insert(popup, position, MFT_STRING, mInsertId, "插入托盘(&I)");
    return SetRange(firstId, id - firstId);
}

HRESULT CDriveContextMenu::DoCommand(UINT id, const CMINVOKECOMMANDINFO&)
{
    if (id == mBrowseId) {
        std::string chosen;
        std::string windows;
        CUtf8Text utf8;
        // Each step must succeed: the chosen host path becomes a Windows path, then code page 936
        // becomes UTF-8. Any failure, or a cancelled dialog, mounts nothing.
        if (gShellExtEngine->ShowOpenDialog("", kOpenFilter, chosen).IsntError() &&
            Text::WindowsPathFromHost(chosen, windows).IsntError() &&
            Text::ToUtf8(CCp936Text(windows), utf8).IsntError())
            IgnoreError(gShellExtEngine->MountImage(utf8, mAddress), kHelperReports);
    } else if (mFirstImageId != kNoId && id >= mFirstImageId && id <= mLastImageId) {
        // A recent image is mounted by its Value, while its submenu caption shows its Name.
        IgnoreError(gShellExtEngine->MountImage(CUtf8Text(std::string(mImages.Entries()[id - mFirstImageId].Value())),
                                                mAddress),
                    kHelperReports);
    } else if (id == mUnmountId) {
        IgnoreError(gShellExtEngine->UnmountImage(mAddress), kHelperReports);
    } else if (id == mEjectId) {
        IgnoreError(gShellExtEngine->EjectTray(mAddress), kHelperReports);
    } else if (id == mInsertId) {
        IgnoreError(gShellExtEngine->InsertTray(mAddress), kHelperReports);
    }
    return S_OK;
}

std::string CDriveContextMenu::HelpText(UINT id) const
{
    const std::string& path = Selection().First().Bytes();
    if (id == mMountId)
        return "载入选定的镜像到驱动器" + path + "中";
    if (id == mBrowseId)
        return "浏览需要载入到驱动器" + path + "的镜像文件";
    if (mFirstImageId != kNoId && id >= mFirstImageId && id <= mLastImageId)
        return "载入镜像" + std::string(mImages.Entries()[id - mFirstImageId].Name()) + "到驱动器" + path + "中";
    if (id == mUnmountId)
        return "卸载驱动器" + path + "中的镜像";
    if (id == mEjectId)
        return "弹出驱动器" + path + "的托盘";
    if (id == mInsertId)
        return "插入弹出驱动器" + path + "的托盘";
    return {};
}

// ---- The archive menu ---------------------------------------------------

UINT CFSContextMenu::AddMenuItems(HMENU popup, UINT position, bool separatorFirst, UINT flags, UINT lastId,
                                  UINT firstId)
{
    // Unlike the other menus, no selection check is made here; the item is added whenever the
    // flags and one id allow. The facade passes the popup's end as its position.
    mItemId = kNoId;
    if (!FlagsAllow(flags) || !IdsFit(firstId, 1, lastId))
        return SetRange(firstId, 0);
    mItemId = firstId;
    if (separatorFirst)
        InsertSeparator(popup, position);
    Insert(popup, position, MFT_STRING, mItemId, "创建自解密EXE(&X)");
    return SetRange(firstId, 1);
}

HRESULT CFSContextMenu::DoCommand(UINT, const CMINVOKECOMMANDINFO&)
{
    // The single id needs no test; the seam decides what the selection becomes.
    mFacade.Seams().archiveCommand(Selection());
    return S_OK;
}

std::string CFSContextMenu::HelpText(UINT id) const
{
    return id == mItemId ? "创建自解密EXE文件" : std::string();
}

// ---- The facade ---------------------------------------------------------

CContextMenuFacade::CContextMenuFacade(SContextMenuSeams seams)
    : mSeams(std::move(seams)),
      mCheckedBitmap(LoadBitmapA(ShellExtResources(), MAKEINTRESOURCEA(kCheckedBitmapId)))
{
}

// The checkmark bitmap is deleted only if it was loaded.
CContextMenuFacade::~CContextMenuFacade()
{
    if (mCheckedBitmap != nullptr)
        DeleteObject(mCheckedBitmap);
}

HRESULT CContextMenuFacade::Initialize(IDataObject* data)
{
    // Each call replaces the selection: an object initialised again acts on
    // the new one only.
    mSelection.Clear();
    // A null data object leaves an empty selection and still succeeds. A failed GetData returns
    // its HRESULT with the selection already cleared.
    if (data == nullptr)
        return S_OK;
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (const HRESULT result = data->GetData(&format, &medium); FAILED(result))
        return result;
    // 0xFFFFFFFF as the index asks for the number of files.
    const UINT count = DragQueryFileA(medium.hGlobal, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The list holds path i, so a length of 0 says that the path has no
        // code page 936 form.
        char stored[kMaxPath];
        const UINT length = DragQueryFileA(medium.hGlobal, i, nullptr, 0);
        if (length == 0) {
            mSelection.Refuse({eQvtError_StringOperation, Text::ERROR_NO_UNICODE_TRANSLATION});
            continue;
        }
        // A length of 259 fits with its terminator, while 260 is refused. A refusal moves on to
        // the next file, so the remaining paths are still read.
        if (length >= kMaxPath || DragQueryFileA(medium.hGlobal, i, stored, kMaxPath) != length) {
            mSelection.Refuse(Text::kBufferTooSmall);
            continue;
        }
        std::string path;
        std::string resolved;
        // A path that fails to decode is refused. A shortcut that cannot be resolved is dropped
        // without a refusal.
        if (const CErrorState decoded = Text::Utf8FromCp936(std::string_view(stored, length), path);
            decoded.IsError())
            mSelection.Refuse(decoded);
        else if (Resolve(path, resolved))
            mSelection.Add(CUtf8Text(std::move(resolved)));
    }
    // The medium is released only after every path has been read from its handle.
    ReleaseStgMedium(&medium);
    return S_OK;
}

HRESULT CContextMenuFacade::QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags)
{
    // The optional seam hook runs before anything else.
    if (mSeams.onQueryContextMenu)
        mSeams.onQueryContextMenu();
    const HMENU popup = CreatePopupMenu();
    if (popup == nullptr)
        return 0;
    mFirstId = firstId;

    // The menus' ids follow the product item's; the product item needs the
    // first id itself.
    UINT used = 0;
    // 0xFFFFFFFF is excluded because firstId + 1 would wrap to 0. The image and drive menus both
    // insert at the popup's top, while the archive item goes at its end. A separator is placed
    // first once an earlier menu has used ids.
    if (firstId <= lastId && firstId != 0xFFFFFFFF) {
        for (CContextMenu* each : {static_cast<CContextMenu*>(&mImageMenu), static_cast<CContextMenu*>(&mDriveMenu)})
            used += each->AddMenuItems(popup, 0, used != 0, flags, lastId, firstId + 1 + used);
        used += mArchiveMenu.AddMenuItems(popup, static_cast<UINT>(GetMenuItemCount(popup)), used != 0, flags,
                                          lastId, firstId + 1 + used);
    }
    if (used == 0) {
        DestroyMenu(popup);
        return 0;
    }

    // The item goes after the next separator below the anchor. When none follows, a separator is
    // added right after the anchor, clamped to the menu's end. With an anchor at 5 and a separator
    // at 6, the item lands at 7 and a separator at 8.
    UINT position = AnchorPosition(menu, index) + 1;
    const UINT count = static_cast<UINT>(std::max(GetMenuItemCount(menu), 0));
    while (position < count && !IsSeparator(menu, position))
        ++position;
    if (position >= count) {
        position = std::min(AnchorPosition(menu, index) + 1, count);
        InsertSeparator(menu, position);
    } else {
        ++position;
    }
    // MFS_CHECKED makes the loaded bitmap show beside the caption.
    Insert(menu, position, MFT_STRING, firstId, "Ormavel (&G)", popup, MFS_CHECKED, mCheckedBitmap);
    InsertSeparator(menu, position);
    // The success code's value is the number of ids taken, counting the product item. With firstId
    // 100, an image menu using 101–105 and the archive item at 106, used is 6 and the result is 7.
    return static_cast<HRESULT>(used + 1);
}

CContextMenu* CContextMenuFacade::MenuHolding(UINT id)
{
    // The menus are asked in the order image, drive, archive, and the first that holds the id
    // wins.
    for (CContextMenu* menu : {static_cast<CContextMenu*>(&mImageMenu), static_cast<CContextMenu*>(&mDriveMenu),
                               static_cast<CContextMenu*>(&mArchiveMenu)}) {
        if (menu->HoldsId(id))
            return menu;
    }
    return nullptr;
}

HRESULT CContextMenuFacade::InvokeCommand(const CMINVOKECOMMANDINFO* info)
{
    if (info == nullptr)
        return E_FAIL;
    const auto verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    // A nonzero high word marks a string verb, which is refused. Otherwise the low word is an
    // offset: 3 with mFirstId 100 gives id 103.
    if ((verb >> 16) != 0)
        return E_FAIL;
    const UINT id = static_cast<UINT>(verb & 0xFFFF) + mFirstId;
    CContextMenu* menu = MenuHolding(id);
    return menu == nullptr ? E_FAIL : menu->DoCommand(id, *info);
}

HRESULT CContextMenuFacade::GetCommandString(ULONG_PTR idOffset, UINT type, UINT* reserved, LPSTR buffer, UINT size)
{
    // The offset maps to an id the same way as in InvokeCommand.
    const UINT id = static_cast<UINT>(idOffset) + mFirstId;
    CContextMenu* menu = MenuHolding(id);
    return menu == nullptr ? E_FAIL : menu->GetHelpText(id, type, reserved, buffer, size);
}

} // namespace Qvt
