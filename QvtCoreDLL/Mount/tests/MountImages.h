// The images the mount tests make with the image-format code: an AES file
// disk with a passphrase user (or a plain one) and its two data files
// beside its control file.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/RandomPool.h"
#include "Shared/Image/QvControlFile.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtFileInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/tests/ControlFileTestSupport.h"

namespace Qvt::test {

inline constexpr uint64_t kImageSize = 1 << 20;
inline constexpr uint32_t kDataFile2Size = 512;
inline constexpr const char* kPassphrase = "Tr0ub4dor&3";

class MountImageTest : public ControlFileTest {
protected:
    // An AES file disk with a passphrase user (no cipher without a
    // passphrase) and two data files beside its control file.
    void CreateFileDisk(const std::string& name, const char* passphrase)
    {
        CQvControlFile control(test::FixedClock);
        const int32_t cipherId = passphrase != nullptr ? AES_ALGORITHM : NO_ALGORITHM;
        const int32_t mode = passphrase != nullptr ? CBC_MODE : 0;
        ASSERT_EQ(control.Create(FILE_DISK_IMAGE_TYPE, "Disk", 2, cipherId, mode, 0, kImageSize, false, passphrase,
                                 "owner", nullptr, nullptr, nullptr, &mPool, &mCipher),
                  CErrorState());
        auto mountInfo = FileDiskMountInfo(kImageSize, static_cast<uint32_t>(cipherId), mode);
        auto& disk = static_cast<CQvtFileDeviceMountInfo&>(*mountInfo->DeviceMountInfo());
        ASSERT_EQ(disk.FileInfoSet().GetFileInfo(0).SetPath((name + ".001").c_str()), CErrorState());
        CQvtFileInfo* second = nullptr;
        ASSERT_EQ(disk.FileInfoSet().AddFileInfo(kDataFile2Size, &second), CErrorState());
        ASSERT_EQ(second->SetPath((name + ".002").c_str()), CErrorState());
        ASSERT_EQ(control.SetMountInfo(*mountInfo, true), CErrorState());
        WriteChain(control, name + ".qvt");
        std::filesystem::resize_file(MakeFile(name + ".001"), kImageSize);
        std::filesystem::resize_file(MakeFile(name + ".002"), kDataFile2Size);
    }
    std::filesystem::path MakeFile(const std::string& name)
    {
        std::ofstream(HostPath(name), std::ios::binary);
        return HostPath(name);
    }


    CQvtGlobalRandomPool mPool;
    CCipherContext mCipher;
};

} // namespace Qvt::test
