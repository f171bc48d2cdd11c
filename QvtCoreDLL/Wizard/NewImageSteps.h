// The steps that every creator of a file image (file disk, CD image from a
// disc) takes around its own work, in this order: the names as the image
// stores them, the control file in memory with the image key and its users,
// the data files in the mount info, the claim of the files and the stream
// stack over them, and at the end the mount info written into the control
// file. Each answers the first error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Common/ErrorState.h"
#include "Shared/Common/QvtArray.h"

namespace Qvt {

class CCreatorWorker;
class CQvControlFile;
class CQvtFileDeviceMountInfo;
class CQvtStream;
struct WizardContext;

// The control file's path, the image's name and the data files' paths in
// code page 936, as the image stores them.
struct SNewImageNames {
    std::string controlFile;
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

// The control file's path and one file info per data file.
CErrorState AddImageFiles(const WizardContext& context, const SNewImageNames& names,
                          CQvtFileDeviceMountInfo& mountInfo);

// Claims the control file and the data files for the run, then opens the
// stream stack over them with `key` (empty without a cipher).
CErrorState ClaimAndOpenImage(WizardContext& context, const CSecureArray<uint8_t>& key,
                              CQvtFileDeviceMountInfo& mountInfo, std::unique_ptr<CQvtStream>& stream);

// The mount info into a new mount-info header, then the control file
// through the file the stream stack opened, synced.
CErrorState WriteControlFile(CQvControlFile& control, CQvtFileDeviceMountInfo& mountInfo);

} // namespace Qvt
