// The steps that every creator of a file disk or a CD image takes alike:
// the image's names as the image stores them, the control file with the
// image key and its users, the data files in the mount info, the files a
// run claims, and the control file written last with the mount info.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Common/ErrorState.h"
#include "Shared/Common/QvtArray.h"

namespace Qvt {

class CCreatorWorker;
class CQvControlFile;
class CQvtDeviceMountInfo;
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

// The context's control file, image name and data files in code page 936.
struct SStoredImageNames {
    std::string controlFile;
    std::string imageName; // the control file's name without folder and extension
    std::vector<std::string> dataFiles;
};
CErrorState StoredImageNames(const WizardContext& context, SStoredImageNames& names);

// Builds the new image's control file in memory (`imageKind`, the names,
// the cipher, `fileSystemField`, the size and the users the context asks
// for) and, for an encrypted image, exports the image key into `key`. A
// public-key image opens the library's session on the user-interface thread
// first; a search the user cancelled ends the run as cancelled (-99987).
CErrorState CreateControlFile(CCreatorWorker& worker, uint32_t imageKind, uint32_t fileSystemField,
                              const SStoredImageNames& names, CQvControlFile& control, CSecureArray<uint8_t>& key);

// One file info per data file of the context, with its size and stored path.
CErrorState AddDataFileInfos(CQvtFileDeviceMountInfo& mountInfo, const WizardContext& context,
                             const SStoredImageNames& names);

// The files the run writes, control file first, to claim before any opens.
std::vector<std::string> ImageFileClaims(const WizardContext& context);

// Claims the image's files for the run (ImageFileClaims, ClaimNewFiles) and
// opens the stream stack over them, created anew, with the image key when
// the image is encrypted; then switches the file system's compression off
// on them.
CErrorState OpenNewImageStream(WizardContext& context, const CSecureArray<uint8_t>& key,
                               CQvtFileDeviceMountInfo& mountInfo, const SImageFileHelpers& helpers,
                               std::unique_ptr<CQvtStream>& stream);

// Ends a creator's run with `result`: the success line, or the failure
// line (kind 3) unless the user stopped; the result becomes the context's.
void EndCreation(CCreatorWorker& worker, const CErrorState& result, std::string_view successLine,
                 std::string_view failureLine);

// Puts `mountInfo` into a new mount-info header of `control` and writes the
// control file through the mount info's open file object.
CErrorState WriteControlFileWithMountInfo(CQvControlFile& control, CQvtDeviceMountInfo& mountInfo);

} // namespace Qvt
