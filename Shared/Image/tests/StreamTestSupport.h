// Helpers for the image-stream tests: the four factories a stack needs,
// data files in the test's own folder, file disks written as the creator
// writes them, mount info blobs, keys in CipherKeyExport form, and
// deterministic data (random bytes come from the cipher tests' helpers).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/ImageFactory.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"
#include "Shared/Image/tests/ImageTestSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

// Data that deflates to a fraction of its size but not to nothing: words
// drawn from a small vocabulary.
inline Bytes TextLikeBytes(size_t size, uint32_t seed)
{
    static const char* const kWords[] = {"sector ", "image ", "stream ", "block ", "cipher ",
                                         "index ", "volume ", "track ",  "\n",     "0123 "};
    std::mt19937 generator(seed);
    Bytes out;
    out.reserve(size + 8);
    while (out.size() < size) {
        const char* word = kWords[generator() % std::size(kWords)];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(size);
    return out;
}

// The CipherKeyExport of a context made for (cipher, mode) with the given
// key buffer and IV.
inline Bytes KeyExport(int32_t cipherId, int32_t modeId, const Bytes& key, const Bytes& iv)
{
    CCipherContext context(cipherId, modeId);
    EXPECT_TRUE(context.IsntError());
    EXPECT_TRUE(context.AttachKey(key.data(), iv.data()).IsntError());
    Bytes out(kCipherKeyExportSize);
    EXPECT_TRUE(context.ExportKey(out.data(), static_cast<uint32_t>(out.size())).IsntError());
    return out;
}

// The blob of a device mount info, as the mount road sends it.
inline Bytes ExportBlob(CQvtDeviceMountInfo* mountInfo)
{
    CQvtMountInfo holder;
    holder.AttachMountInfo(mountInfo);
    Bytes blob(holder.GetSizeForExport());
    uint32_t used = 0;
    EXPECT_TRUE(holder.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsntError());
    EXPECT_EQ(holder.DetachMountInfo(), mountInfo);
    return blob;
}

// The one session with one track of 2048-byte sectors that a CD image's
// mount info needs to be valid.
inline void AddDataTrack(CQvtFileCdromMountInfo& mountInfo, uint32_t sectors)
{
    CQvtSession* session;
    ASSERT_TRUE(mountInfo.SessionSet().AddSession(&session).IsntError());
    session->SetEndSector(sectors);
    CQvtEntity* track;
    ASSERT_TRUE(session->AddEntity(&track).IsntError());
    track->SetAdrControl(0x14);
    track->SetPoint(1);
    track->SetModeWord(CQvtEntity::kModeMode1UserData);
    track->SetBytesPerSector(2048);
    track->SetSectors(0, sectors);
    track->SetStoredSectors(0, sectors);
}

// Every factory of a module's start-up lives for the test, in start-up
// order; files live in the test's own state root.
class StreamTest : public ImageTest {
protected:
    void SetUp() override
    {
        ImageTest::SetUp();
        ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CCompressFactory::CreateInstance().IsntError());
        ASSERT_TRUE(CImageFactory::CreateInstance().IsntError());
    }
    void TearDown() override
    {
        CImageFactory::DestroyInstance();
        CCompressFactory::DestroyInstance();
        CCipherFactory::DestroyInstance();
        ImageTest::TearDown();
    }

    static std::filesystem::path HostPath(const std::string& name)
    {
        return std::filesystem::path(StateRootPath()) / name;
    }
    static std::string StoredPath(const std::string& name)
    {
        std::string windows;
        EXPECT_TRUE(Text::WindowsPathFromHost(HostPath(name).string(), windows).IsntError());
        return windows;
    }
    static Bytes FileBytes(const std::string& name)
    {
        std::ifstream in(HostPath(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteHostFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Names the control file "image.qvt" and plans data files "<prefix>0",
    // "<prefix>1", ... of the given sizes.
    static void PlanFiles(CQvtFileDeviceMountInfo& mountInfo, const std::vector<uint64_t>& sizes,
                          const std::string& prefix = "data")
    {
        ASSERT_TRUE(mountInfo.SetControlFilePath(StoredPath("image.qvt").c_str()).IsntError());
        for (size_t i = 0; i < sizes.size(); ++i) {
            CQvtFileInfo* entry;
            ASSERT_TRUE(mountInfo.FileInfoSet().AddFileInfo(sizes[i], &entry).IsntError());
            ASSERT_TRUE(entry->SetPath(StoredPath(prefix + std::to_string(i)).c_str()).IsntError());
        }
    }

    // Writes `data` through the user-mode stack into the files `mountInfo`
    // plans, as the creator does, and trims them to what was written; the
    // blob of the file disk.
    static Bytes WriteFileDisk(CQvtFileDiskMountInfo& mountInfo, const Bytes& key, const Bytes& data)
    {
        mountInfo.SetTotalOrigionDataSize(data.size());
        mountInfo.SetDataStreamLength(0);
        CQvtStream* stream = nullptr;
        EXPECT_TRUE(CImageFactory::Instance()
                        ->CreateImageStream(key.empty() ? nullptr : key.data(), static_cast<uint32_t>(key.size()),
                                            &mountInfo, &stream, CFILE_OPEN_ALWAYS | CFILE_CREATE_ALWAYS, false)
                        .IsntError());
        if (stream == nullptr)
            return {};
        EXPECT_TRUE(stream->Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
        delete stream;
        EXPECT_TRUE(mountInfo.FileInfoSet().TrimToStreamSize().IsntError());
        static_cast<void>(mountInfo.FileObject().Close());
        return ExportBlob(&mountInfo);
    }
};

} // namespace Qvt::test
