// The steps that every creator of a file image (file disk, CD image from
// files, CD image from a disc) takes around its own work, in this order: the
// names as the image stores them, the control file in memory with the image
// key and its users, the data files in the mount info, the claim of the
// files and the stream stack over them, the mount info written into the
// control file, and the closing line. Each answers the first error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

class CCreatorWorker;
class CQvControlFile;
class CQvtDeviceMountInfo;
class CQvtFileCdromMountInfo;
class CQvtFileDeviceMountInfo;
class CQvtStream;
struct WizardContext;

// The core's helpers for an image's files, which a creator's caller hands
// it (the progress page's `processCallbackParam`).
struct SImageFileHelpers {
    // Stores each data-file name relative to the control file's folder.
    CErrorState (*makeDataFilePathsRelative)(const char* controlFilePath, CQvtDeviceMountInfo& mountInfo);
    // Switches the file system's compression off on the image's files.
    CErrorState (*clearImageFilesCompression)(const CQvtDeviceMountInfo& mountInfo);
};

// The control file's path, its whole name, the image's name (that name
// without its extension) and the data files' paths in code page 936, as
// the image stores them.
struct SNewImageNames {
    std::string controlFile;
    std::string controlFileName;
    std::string imageName;
    std::vector<std::string> dataFiles;
};
CErrorState StoredNames(const WizardContext& context, SNewImageNames& names);

// The control file of a new image of `imageType` in memory, its users and,
// with a cipher, the image key exported into `key`. A public-key user needs
// the public-key library's session, which is opened on the user-interface
// thread; a search the user cancelled ends the run as cancelled.
CErrorState CreateControlFile(CCreatorWorker& worker, uint32_t imageType, uint32_t fileSystemType,
                              const SNewImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key);

// A creator's first step. The context must be of `contextType` and name
// the control file, the image's size and the data files (programming
// errors otherwise); then StoredNames and CreateControlFile, before any
// file is claimed.
CErrorState StartNewImage(CCreatorWorker& worker, uint8_t contextType, uint32_t imageType, uint32_t fileSystemField,
                          SNewImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key);

// The control file's path and one file info per data file.
CErrorState AddImageFiles(const WizardContext& context, const SNewImageNames& names,
                          CQvtFileDeviceMountInfo& mountInfo);

// A new CD image's mount info before its disc is known: the cipher and the
// compression the context chose, the image's size, the control file and
// the data files (AddImageFiles), and a compressed image's block index set.
CErrorState FillCdMountInfo(const WizardContext& context, const SNewImageNames& names,
                            CQvtFileCdromMountInfo& mountInfo);

// A compressed CD image keeps its block index in the control file's
// mount-info header: one whose index for `totalImageSize` bytes would not
// fit there is refused before any file is claimed (-99973, with that code's
// text as an error line).
CErrorState CheckCompressedCdFits(CCreatorWorker& worker, const CQvtFileCdromMountInfo& mountInfo);

// Claims the control file and the data files for the run, opens the stream
// stack over them with `key` (empty without a cipher), and switches the
// file system's compression off on them.
CErrorState ClaimAndOpenImage(WizardContext& context, const CSecureArray<uint8_t>& key,
                              const SImageFileHelpers& helpers, CQvtFileDeviceMountInfo& mountInfo,
                              std::unique_ptr<CQvtStream>& stream);

// The mount info into a new mount-info header, then the control file
// through the file the stream stack opened, synced.
CErrorState WriteControlFile(CQvControlFile& control, CQvtFileDeviceMountInfo& mountInfo);

// A CD image's control file at the end: the creation time (now), the count
// of data files the image reached and, as the image's name, the control
// file's whole name; then WriteControlFile.
CErrorState WriteCdControlFile(CQvControlFile& control, const SNewImageNames& names,
                               CQvtFileDeviceMountInfo& mountInfo);

// Ends a creator's run with `result`: the success line, or the failure line
// (kind 3) unless the user stopped; the result becomes the context's.
void EndCreation(CCreatorWorker& worker, const CErrorState& result, std::string_view successLine,
                 std::string_view failureLine);

} // namespace Qvt
