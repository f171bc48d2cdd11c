// A mount worked out before anyone is asked anything and before the driver
// hears of it: the image read once (a control file whole, with its first
// usable user; an ISO file analysed), its data files found beside the
// control file and checked, what the read-only rules decide, and at the end
// the mount info serialised as the driver reads it. No dialog, no driver
// and no window system: the road (MountRoad.h) asks and sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "Base/Win32Types.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtUser.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class CQvtFileInfo;
class CQvtFileInfoSet;

namespace Core {

// The read-only hints the passphrase prompt shows.
inline constexpr const char* kReadOnlyUserHint = "提示：您的权限只能以只读方式打开镜像";
inline constexpr const char* kReadOnlyFileHint = "镜像文件具有只读属性，故只读方式装载";

// What the read-only rules decide for a mount.
struct SReadOnlyRules {
    bool forceReadOnly = false;   // mount read-only whatever the user ticks
    bool showReadOnlyBox = false; // the prompt offers the read-only box
    bool needsUnlock = false;     // the mount info names a cipher: ask for the passphrase
    std::string hint;             // the prompt's hint (UTF-8), empty for none
};

class CMountPlan {
public:
    CMountPlan();
    ~CMountPlan();
    CMountPlan(const CMountPlan&) = delete;
    CMountPlan& operator=(const CMountPlan&) = delete;

    // Reads the image at `imageName` (".QVT" or ".ISO") and decides what
    // its mount needs. `useThisUser`, when given, is the user to unlock
    // instead of the control file's first usable one. -99914 for a data file
    // that is missing or whose size differs from its record; -99971 for a
    // mount info that names a cipher the main header does not.
    CErrorState Make(const char* imageName, CQvtUser* useThisUser);

    // The control file read (an ISO image has none) and the user to unlock.
    const CQvControlFile& ControlFile() const { return mControlFile; }
    CQvtUser* User() const { return mUser; }
    const CQvtDeviceMountInfo& DeviceMountInfo() const { return *mDeviceMountInfo; }
    const SReadOnlyRules& Rules() const { return mRules; }
    // The main header names a cipher: the mount sends its user's key, asked
    // for with the prompt when the rules say so.
    bool NeedsKey() const;

    // The mount info as the driver reads it, a file disk recording
    // `readOnly` (or the rules' forced read-only). A control-file path the
    // record cannot hold whole would be cut, and the driver would open
    // another file: -99975, refused.
    CErrorState MountInfoBytes(bool readOnly, CArray<uint8_t>& bytes);

private:
    CQvControlFile mControlFile;
    CQvtUser mLocalUser;
    CQvtUser* mUser = nullptr;
    std::unique_ptr<CQvtDeviceMountInfo> mDeviceMountInfo;
    SReadOnlyRules mRules;
};

// ---- The plan's steps, for its tests ----------------------------------------

// The plan's one walk over the mount info's data files (a memory disk has
// none), whose paths are absolute: each file checked, and whether any of
// them carries the read-only attribute. {-99914, the Win32 error} for the
// first that is missing, cannot be opened or whose size differs from its
// record (ERROR_INVALID_DATA); the log names the file and why.
CErrorState CheckDataFiles(CQvtDeviceMountInfo* deviceMountInfo, bool* anyReadOnly);
// 0 when the record's file exists and has exactly the record's length,
// else the Win32 error of why not; `readOnly` tells whether it carries the
// read-only attribute.
Win32::DWORD CheckDataFile(CQvtFileInfo* fileInfo, bool* readOnly);

// A CD image is always read-only; a file disk is when its user may only
// read, or its control file or one of its data files (`dataFileReadOnly`)
// has the read-only attribute; the box is offered only for an encrypted
// file disk whose user may write. A memory disk needs no unlock. An
// encrypted file disk needs its user.
SReadOnlyRules ApplyReadOnlyRules(const CQvtDeviceMountInfo* deviceMountInfo, const CQvtUser* useThisUser,
                                  bool dataFileReadOnly);

// The data files of a file disk or CD image; null for a memory disk.
const CQvtFileInfoSet* DataFilesOf(const CQvtDeviceMountInfo& deviceMountInfo);

} // namespace Core
} // namespace Qvt
