// Formats file disks the way the file-disk creator does, through the image
// stream stack over a data file, and hands the volume to the outside
// oracles as a flat image file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Common/QvtFile.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/QvtDiskFormatter.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/FatOracle.h"
#include "Shared/Image/tests/StreamTestSupport.h"
#include "TestSupport/TickCount.h"

namespace Qvt::test {

constexpr uint64_t kFatSectorsPerMB = 1048576 / kFatSectorSize;

// A wizard's file-system choice and its range of whole-MB sizes.
struct WizardRange {
    uint32_t choice;
    uint64_t firstMB, lastMB;
};
inline constexpr WizardRange kFat12Range{eQvtFileSystemChoice_Fat12, 1, 8};
inline constexpr WizardRange kFat16Range{eQvtFileSystemChoice_Fat16, 2, 2047};
inline constexpr WizardRange kFat32Range{eQvtFileSystemChoice_Fat32, 260, 4095};

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct FormattedVolume {
    std::string image; // host path of the flat volume
    FatData layout;
    uint32_t serial = 0;
};

class FatVolumeTest : public StreamTest {
protected:
    // Formats a file disk of `sizeMB` with `choice` through a new image's
    // stream stack (encrypted with `cipherId` in CBC mode unless 0), as the
    // creator does after filling the image with zeros. Without a cipher the
    // data file is the flat volume; with one, the written part is read back
    // through the stack into a flat file. The rest of the volume is zeros
    // (sparse), as the creator's fill leaves it.
    void FormatFileDiskImage(uint32_t choice, uint64_t sizeMB, FormattedVolume& volume, int32_t cipherId = 0)
    {
        const uint64_t bytes = sizeMB * 1048576;
        const uint32_t serial = 0x51D00000 + static_cast<uint32_t>(sizeMB);
        auto mountInfo = std::make_unique<CQvtFileDiskMountInfo>();
        mountInfo->SetTotalOrigionDataSize(bytes);
        std::vector<uint8_t> key;
        if (cipherId != 0) {
            mountInfo->SetCipherAlgorithm(cipherId);
            mountInfo->SetCipherMode(CBC_MODE);
            key = KeyExport(cipherId, CBC_MODE, RandomBytes(128, 18), RandomBytes(16, 19));
        }
        ASSERT_NO_FATAL_FAILURE(PlanFiles(*mountInfo, {bytes}, "disk"));

        CQvtStream* top = nullptr;
        const uint8_t* keyExport = key.empty() ? nullptr : key.data();
        const CErrorState created = CImageFactory::Instance()->CreateImageStream(
            keyExport, static_cast<uint32_t>(key.size()), mountInfo.get(), &top,
            CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false);
        ASSERT_TRUE(created.IsntError()) << created.ErrorCode();
        std::unique_ptr<CQvtStream> stream(top);
        {
            ScopedTickCount tick(serial);
            const CErrorState e = CQvtDiskFormatter::FormatFileDisk(stream.get(), choice);
            ASSERT_TRUE(e.IsntError()) << e.ErrorCode() << " at " << sizeMB << " MB";
        }

        uint8_t kind = 0;
        ASSERT_TRUE(CQvtDiskFormatter::MapFileSystemChoice(choice, kind).IsntError());
        ASSERT_TRUE(ChooseFatLayout(kind, bytes / kFatSectorSize, volume.layout));
        volume.serial = serial;
        volume.image = HostPath("disk0").string();

        if (cipherId != 0) {
            // Nothing of the volume may be stored in the clear.
            const Bytes stored = FileBytes("disk0");
            ASSERT_GE(stored.size(), kFatSectorSize);
            ASSERT_NE(std::string(stored.begin() + 3, stored.begin() + 11), "Qvtarken");

            std::vector<uint8_t> plain(stream->Length());
            stream->SetPosition(0);
            ASSERT_TRUE(stream->Read(static_cast<uint32_t>(plain.size()), plain.data()).IsntError());
            volume.image = HostPath("plain.img").string();
            WriteHostFile(volume.image, plain);
        }
        stream.reset();
        mountInfo.reset(); // closes the data file
        std::filesystem::resize_file(volume.image, bytes);
    }

    // fsck.fat and blkid on every given size; mtools too when `roundTrip`.
    void CheckSizes(const WizardRange& range, const std::vector<uint64_t>& sizes, bool roundTrip)
    {
        for (uint64_t mb : sizes) {
            ASSERT_TRUE(mb >= range.firstMB && mb <= range.lastMB) << mb;
            FormattedVolume v;
            ASSERT_NO_FATAL_FAILURE(FormatFileDiskImage(range.choice, mb, v));
            ASSERT_TRUE(FsckAccepts(v.image, v.layout)) << mb << " MB";
            ASSERT_TRUE(BlkidAccepts(v.image, v.layout, v.serial)) << mb << " MB";
            if (roundTrip) {
                ASSERT_TRUE(MtoolsRoundTrip(v.image, v.layout)) << mb << " MB";
            }
            std::filesystem::remove(v.image);
        }
    }
};

} // namespace Qvt::test
