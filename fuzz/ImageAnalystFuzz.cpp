// The image analyst over arbitrary file bytes, served from memory: the ISO
// analysis of an open file, and the mount info of an ".ISO", ".QVT" or other
// path. Every outcome is an error pair with no mount info, or a mount info
// that validates and exports whole.
//
// Input: byte 0 picks the extension (bits 0-1) and whether the file reports
// a size beyond its bytes (bit 2: then bytes 1-4 add that many 2048-byte
// sectors of zeros, so DVD sizes and sector counts beyond 32 bits are
// reached); the rest is the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "QvtCoreDLL/Analyst/QvtImageAnalyst.h"
#include "Shared/Common/QvtWin32/SyncImpWin32.h"
#include "Shared/Common/QvtWin32/ThreadImpWin32.h"
#include "Shared/Image/QvtMountInfo.h"

namespace {

using namespace Qvt;

// The one file there is, and the path it answers to.
struct SMemoryImage {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    const char* path = "";
} gImage;

class CMemoryFileImp final : public CFileImp {
public:
    CErrorState GetSize(uint64_t* size) override
    {
        *size = gImage.size;
        return {};
    }
    CErrorState GetFileIndex(uint64_t* index) override
    {
        *index = 1;
        return {};
    }
    CErrorState SetCompression(bool) override { return CErrorState(eQvtError_FileCompression); }
    CErrorState SetLength(uint64_t) override { return CErrorState(eQvtError_FileOperation); }
    CErrorState Flush() override { return {}; }
    CErrorState Open(const char* path, uint32_t openFlags) override
    {
        if (std::strcmp(path, gImage.path) != 0)
            return CErrorState(eQvtError_FileOpen, 2);
        if ((openFlags & CFILE_READ_ONLY) == 0)
            __builtin_trap(); // the analyst never writes
        if (CErrorState error = mPath.SetText(path); error.IsError())
            return error;
        mOpened = true;
        mOpenFlags = openFlags;
        return {};
    }
    CErrorState Close() override
    {
        mOpened = false;
        mOpenFlags = 0;
        return {};
    }
    CErrorState Delete(const char*) override { return CErrorState(eQvtError_FileOperation); }
    CErrorState Move(const char*, const char*) override { return CErrorState(eQvtError_FileOperation); }
    CErrorState Read(void* buf, uint64_t position, uint32_t count, uint32_t* moved) override
    {
        const uint64_t available = position < gImage.size ? gImage.size - position : 0;
        *moved = static_cast<uint32_t>(available < count ? available : count);
        std::memset(buf, 0, *moved);
        if (position < gImage.bytes.size()) {
            const uint64_t stored = gImage.bytes.size() - position;
            std::memcpy(buf, gImage.bytes.data() + position, stored < *moved ? stored : *moved);
        }
        return {};
    }
    CErrorState Write(const void*, uint64_t, uint32_t) override { __builtin_trap(); }
};

class CMemoryImpFactory final : public CCommonImpFactory {
public:
    static bool Install()
    {
        return InstallNew<CMemoryImpFactory>().IsntError();
    }
    CErrorState CreateFileImp(CFileImp** imp) override { return Make<CMemoryFileImp>(imp); }
    CErrorState CreateMutexImp(CMutexImp** imp) override { return Make<CMutexImpWin32>(imp); }
    CErrorState CreateThreadImp(CThreadImp** imp) override { return Make<CThreadImpWin32>(imp); }
    CErrorState CreateSpinLockImp(CSpinLockImp** imp) override { return Make<CSpinLockImpWin32>(imp); }
    CErrorState CreateSemaphoreImp(CSemaphoreImp** imp) override { return Make<CSemaphoreImpWin32>(imp); }
};

// A mount info the analysis returns must be whole.
void CheckWhole(const CQvtDeviceMountInfo& mountInfo)
{
    if (mountInfo.Validate().IsError())
        __builtin_trap();
    std::vector<uint8_t> blob(mountInfo.GetSizeForExport());
    uint32_t used = 0;
    if (mountInfo.Export(blob.data(), static_cast<uint32_t>(blob.size()), used).IsError() || used != blob.size())
        __builtin_trap();
}

void CheckOutcome(const CErrorState& error, const std::unique_ptr<CQvtDeviceMountInfo>& mountInfo)
{
    if (error.IsError() != (mountInfo == nullptr))
        __builtin_trap();
    if (mountInfo != nullptr)
        CheckWhole(*mountInfo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = CMemoryImpFactory::Install();
    if (!installed || size < 1 || size > (1u << 20))
        return 0;
    static const char* const kPaths[] = {"Z:\\fuzz\\image.ISO", "Z:\\fuzz\\image.qvt", "Z:\\fuzz\\image.bin",
                                         "Z:\\fuzz.iso\\image"};
    const uint8_t selector = data[0];
    size_t header = 1;
    uint64_t extraSectors = 0;
    if ((selector & 4) != 0 && size >= 5) {
        extraSectors = data[1] | data[2] << 8 | data[3] << 16 | uint64_t{data[4]} << 24;
        header = 5;
    }
    gImage.bytes.assign(data + header, data + size);
    gImage.size = gImage.bytes.size() + extraSectors * 2048;
    gImage.path = kPaths[selector & 3];

    {
        CFile file;
        if (file.Open(gImage.path, kAnalystOpenFlags).IsError())
            __builtin_trap();
        std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
        const CErrorState error = AnalyzeIsoImage(file, mountInfo);
        CheckOutcome(error, mountInfo);
    }
    std::unique_ptr<CQvtDeviceMountInfo> mountInfo;
    const CErrorState error = LoadImageMountInfo(gImage.path, mountInfo);
    CheckOutcome(error, mountInfo);
    return 0;
}
