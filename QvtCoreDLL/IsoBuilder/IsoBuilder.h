// One build of an ISO 9660 image with a Joliet hierarchy: the settings, the
// tree of directories and entries that the image's files and folders make,
// their names and the two finishing passes that put each directory in order.
// The layout and the writer work on the finished tree.
//
// Failures are raised: ISOException for the builder's limits and checks,
// Qvt::Ui::Exception with a text for the user (a file that cannot be added,
// a name the image cannot hold, two names Joliet cannot tell apart), and
// Qvt::CComboError {-99998, 0} when memory runs out. After any of them the
// build is over: only destruction (or FreeTree) is left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"
#include "QvtCoreDLL/IsoBuilder/IsoDate.h"
#include "QvtCoreDLL/IsoBuilder/IsoFileSource.h"
#include "QvtCoreDLL/IsoBuilder/IsoTree.h"
#include "Shared/Common/QvtString.h"

namespace Qvt {

// Progress reports of a build: kind (0 information, 1 percent, 2 warning,
// 3 error), value, text (UTF-8). Answering 1 stops the build.
using IsoProgressCallback = char (*)(char kind, int value, const std::string& text);

// What a build reads of the world; tests give their own.
struct IsoBuilderSeams {
    IsoFileSource* files;
    std::function<int64_t()> clock;  // seconds since 1970-01-01 UTC
    IsoLocalTimeFunction localTime;
};

// The host's file system, clock and time zone.
IsoBuilderSeams IsoHostSeams();

// The builder's fixed settings; only the volume identifier can change.
struct IsoSettings {
    static constexpr const char* kDefaultVolumeIdentifier = "CDROM";
    static constexpr const char* kSystemIdentifier = "Win32";
    static constexpr const char* kApplicationIdentifier = ""; // written as spaces
    static constexpr uint16_t kVolumeSetSize = 1;
    static constexpr uint16_t kVolumeSequenceNumber = 1;
    static constexpr const char* kJolietEscapeSequence = "%/E"; // UCS-2 level 3
    static constexpr uint32_t kRelocationDepth = 32;
    static constexpr const char* kRelocationFolderName = "rr_moved";
    static constexpr uint64_t kLargestFile = 0x7FFFFFFE;
    static constexpr size_t kLongestScannedPath = 260;
};

class IsoBuilder : public CHeapObject, public CErrorState {
public:
    // Reads the build time from the clock and makes the empty root. Running
    // out of memory leaves -99998 in the pair; test it before use.
    explicit IsoBuilder(IsoBuilderSeams seams);
    ~IsoBuilder();
    IsoBuilder(const IsoBuilder&) = delete;
    IsoBuilder& operator=(const IsoBuilder&) = delete;

    // Option 0 of the interface: the volume identifier (UTF-8). Refused like
    // a name when code page 936 cannot hold it or it has a control character.
    void SetVolumeIdentifier(const std::string& text);
    void SetProgressCallback(IsoProgressCallback callback) { mProgress = callback; }

    // Adds one file, or the contents of one folder, under `imagePath` ("\"
    // separates its components; its last one names a file, and is not used
    // for a folder). `sourcePath` is a host path.
    void AddPath(std::string imagePath, const std::string& sourcePath);

    // The finishing passes: every directory gets its "." and "..", distinct
    // ISO 9660 identifiers, both orders, its sizes and its share of both path
    // tables.
    void FinishTree();

    // Hands a report to the callback and returns its answer; the answer 1
    // raises the silent abort instead. Without a callback: 0.
    char ReportProgress(char kind, int value, const std::string& text);

    // Frees every directory and entry; the root is then gone.
    void FreeTree();

    IsoDirectory* Root() const { return mRoot; }
    IsoDirectory* RelocationDirectory() const { return mRelocation; }
    // The entry that stands for the root until the layout gives it its ".".
    IsoDirEntry* RootBlankEntry() const { return mRootBlank; }
    // The volume identifier in code page 936 bytes.
    const CString& VolumeIdentifier() const { return mVolumeIdentifier; }
    uint32_t PathTableSize() const { return mPathTableSize; }
    uint32_t JolietPathTableSize() const { return mJolietPathTableSize; }
    int64_t BuildTime() const { return mBuildTime; }
    // The time of the folder whose "." became the root's, else the build time.
    int64_t RootDiskTime() const { return mRootDiskTime; }
    const IsoBuilderSeams& Seams() const { return mSeams; }
    IsoLocalDate LocalDate(int64_t time) const { return IsoLocalDateOf(time, mSeams.localTime); }

private:
    IsoDirEntry* NewEntry(IsoDirectory* owner, std::string_view name, std::string_view sourcePath);
    IsoDirEntry* MakeDiskEntry(IsoDirectory* directory, std::string_view name, const std::string& path,
                               const IsoFileStatus& status);
    IsoDirEntry* MakeDirectoryEntry(IsoDirectory* parent, std::string_view name, std::string_view path);
    IsoDirectory* FindSubdirectory(IsoDirectory* parent, std::string_view name) const;
    IsoDirEntry* FindEntry(IsoDirectory* directory, std::string_view name) const;
    void FileNewEntries(IsoDirectory* directory) const;
    IsoDirectory* MakeDirectory(IsoDirectory* parent, std::string_view wholeName, std::string_view name,
                                IsoDirEntry* self);
    IsoDirectory* RelocationFolder();
    void AttachDots(IsoDirectory* directory);
    void InsertFromDisk(IsoDirectory* directory, const std::string& path, std::string_view name,
                        const IsoFileStatus& status);
    void InsertDot(IsoDirectory* directory, const std::string& folderPath, std::string_view dot);
    void Relocate(IsoDirEntry* entry, const std::string& path);
    void ScanFolder(IsoDirectory* directory, const std::string& folderPath);
    void SetDate(IsoDirEntry* entry, int64_t time) const;

    void IsoFinishDirectory(IsoDirectory* directory);
    void ResolveClashes(IsoDirectory* directory);
    void IsoJolietFinishDirectory(IsoDirectory* directory);
    void CheckJolietDuplicates(IsoDirectory* directory);

    IsoBuilderSeams mSeams;
    int64_t mBuildTime;
    int64_t mRootDiskTime;
    CString mVolumeIdentifier;
    IsoProgressCallback mProgress = nullptr;
    IsoDirectory* mRoot = nullptr;
    IsoDirEntry* mRootBlank = nullptr;
    IsoDirectory* mRelocation = nullptr;
    uint32_t mPathTableSize = 0;
    uint32_t mJolietPathTableSize = 0;
};

} // namespace Qvt
