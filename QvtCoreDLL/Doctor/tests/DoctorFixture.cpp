/*
 * Builds the images the doctor's tests load. MakeDoctorImage creates a file-disk control file with
 * CQvControlFile and attaches a file-disk mount info to a CQvtMountInfo holder. It adds one
 * data-file entry per length, makes each data file as a sparse file beside the control file, then
 * writes the control file through CFile. StoredPathOf turns host paths into the stored form that
 * the mount info and CFile take, and any conversion failure counts only as a test failure.
 */
#include "QvtCoreDLL/Doctor/tests/DoctorFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Shared/Image/ImageKinds.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtMountInfo.h"

namespace Qvt::test {

std::string StoredPathOf(const std::filesystem::path& path)
{
    std::string stored;
    // EXPECT rather than ASSERT: when the conversion fails, the failure is recorded and whatever
    // `stored` holds is returned, so the caller carries on.
    EXPECT_TRUE(Text::WindowsPathFromHost(path.string(), stored).IsntError()) << path;
    return stored;
}

void MakeSparseFile(const std::filesystem::path& path, uint64_t length)
{
    std::filesystem::create_directories(path.parent_path());
    // Opening with trunc creates the file or empties it; resize_file then sets its length without
    // writing any bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::filesystem::resize_file(path, length);
}

SDoctorImage MakeDoctorImage(const std::filesystem::path& folder, const std::string& name,
                             const std::vector<uint64_t>& lengths)
{
    std::filesystem::create_directories(folder);
    SDoctorImage image;
    image.controlFile = folder / (name + ".QVT");
    // The sum of all lengths, e.g. {1024, 2048} gives 3072; it is the image's size, total origin
    // data size and data stream length.
    const uint64_t total = std::accumulate(lengths.begin(), lengths.end(), uint64_t{0});

    std::string stored; // the name as the image stores it
    // The name goes into code page 936 because the control file and its entries keep names in that
    // form.
    EXPECT_TRUE(Text::Cp936FromUtf8(name, stored).IsntError()) << name;
    // The clock given to the control file always returns this one value.
    CQvControlFile control([] { return uint32_t{1609556645}; });
    EXPECT_TRUE(control
                    .Create(FILE_DISK_IMAGE_TYPE, stored.c_str(), static_cast<uint32_t>(lengths.size()), 0, 0, 0, total,
                            false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
                    .IsntError());
    auto* disk = new CQvtFileDiskMountInfo;
    CQvtMountInfo holder;
    holder.AttachMountInfo(disk);
    // The control file's own path is stored absolute, while the entries get bare names (see
    // below).
    EXPECT_TRUE(disk->SetControlFilePath(StoredPathOf(image.controlFile).c_str()).IsntError());
    disk->SetTotalOrigionDataSize(total);
    disk->SetDataStreamLength(total);
    for (size_t i = 0; i < lengths.size(); ++i) {
        char extension[24];
        // The extension is the 1-based index in three digits: i = 0 gives ".001", i = 11 gives
        // ".012".
        std::snprintf(extension, sizeof extension, ".%03zu", i + 1);
        image.dataFiles.push_back(folder / (name + extension));
        MakeSparseFile(image.dataFiles.back(), lengths[i]);
        CQvtFileInfo* entry = nullptr;
        EXPECT_TRUE(disk->FileInfoSet().AddFileInfo(lengths[i], &entry).IsntError());
        // Each entry names its file with no folder, e.g. "disk.002", which is relative to the
        // control file's folder.
        EXPECT_TRUE(entry->SetPath((stored + extension).c_str()).IsntError());
    }
    // The mount info is set only after every entry is added, so the control file gets the full
    // data-file set.
    EXPECT_TRUE(control.SetMountInfo(holder, true).IsntError());
    CFile file;
    // CFILE_CREATE_ALWAYS makes the file, or overwrites one left by an earlier test.
    EXPECT_TRUE(file.Open(StoredPathOf(image.controlFile).c_str(), CFILE_CREATE_ALWAYS).IsntError());
    EXPECT_TRUE(control.Write(file).IsntError());
    EXPECT_TRUE(file.Close().IsntError());
    return image;
}

} // namespace Qvt::test
