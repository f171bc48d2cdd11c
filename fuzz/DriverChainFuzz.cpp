// libFuzzer target: the driver's image chain over crafted images. A blob,
// a control file and a data file, all fuzzed bytes, go through the driver's
// import, its image factory and the opening of the files (a compressed CD
// image's index comes from the control file), and a few reads follow. The
// blob's paths are pointed at the fuzzed files first, so that every kind of
// image reaches its files. Nothing may crash, read outside its buffers or
// fail with a code that bad input does not earn.
//
// Input: u8 flags (bit 0: pass a key), u16 blob length, the blob, u16
// control-file length, the control file; the rest is the content of each of
// the first kDataFiles data files (later entries name a missing file).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverImageFactory.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/Compress/CompressFactory.h"
#include "Shared/Image/QvtMountInfo.h"
#include "Shared/Image/QvtStream.h"

namespace {

using namespace Qvt;

// Memory disks live in memory: larger ones would only measure the machine.
constexpr uint64_t kMaxMemDiskSize = 16u << 20;
constexpr uint32_t kMaxReadLength = 256u << 10;
constexpr uint32_t kDataFiles = 4;

std::string gRoot;
std::string gControlFile;

std::string DataFile(uint32_t index)
{
    return gRoot + "/image.00" + std::to_string(index);
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// The Windows form of a host path under the default drive map (Z: is /).
std::string WindowsPath(const std::string& host)
{
    std::string windows = "Z:" + host;
    for (char& c : windows)
        c = c == '/' ? '\\' : c;
    return windows;
}

bool Take(const uint8_t*& data, size_t& size, size_t n, const uint8_t*& out)
{
    if (n > size)
        return false;
    out = data;
    data += n;
    size -= n;
    return true;
}

bool TakeU16(const uint8_t*& data, size_t& size, uint16_t& value)
{
    const uint8_t* bytes;
    if (!Take(data, size, 2, bytes))
        return false;
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// What bad images, files and keys may answer.
bool ExpectedFailure(const CErrorState& error)
{
    switch (error.ErrorCode()) {
    case eQvtError_ImageCorrupt:
    case eQvtError_ImageVersion:
    case eQvtError_InvalidArgument:
    case eQvtError_BufferTooSmall:
    case eQvtError_CipherUnsupported:
    case eQvtError_CompressUnsupported:
    case eQvtError_CompressedData:
    case eQvtError_OutOfMemory:
    case eQvtError_EndOfStream:
    case eQvtError_FileOpen:
    case eQvtError_FileRead:
    case eQvtError_FileOperation:
        return true;
    default:
        return false;
    }
}

void Read(CQvtStream* stream, uint64_t position, uint64_t length)
{
    static uint8_t buffer[kMaxReadLength];
    const uint32_t n = static_cast<uint32_t>(length < kMaxReadLength ? length : kMaxReadLength);
    stream->SetPosition(position);
    const CErrorState error = stream->Read(n, buffer);
    Check(error.IsntError() || ExpectedFailure(error));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char root[] = "/tmp/qvt-driver-chain-XXXXXX";
    if (::mkdtemp(root) == nullptr)
        std::abort();
    ::setenv("QVT_ROOT", root, 1);
    gRoot = root;
    gControlFile = gRoot + "/image.qvt";
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gRoot, ignored);
    });
    Check(CCommonImpFactoryNT::CreateInstance().IsntError());
    Check(CCipherFactory::CreateInstance().IsntError());
    Check(CCompressFactory::CreateInstance().IsntError());
    Check(CQvtDriverImageFactory::CreateInstance().IsntError());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* flags;
    uint16_t blobLength = 0;
    uint16_t controlLength = 0;
    const uint8_t* blob;
    const uint8_t* control;
    if (!Take(data, size, 1, flags) || !TakeU16(data, size, blobLength) || !Take(data, size, blobLength, blob) ||
        !TakeU16(data, size, controlLength) || !Take(data, size, controlLength, control))
        return 0;
    WriteFile(gControlFile, control, controlLength);
    for (uint32_t i = 0; i < kDataFiles; ++i)
        WriteFile(DataFile(i), data, size);

    CQvtMountInfo holder;
    uint32_t used = 0;
    const uint8_t empty = 0;
    const CErrorState imported = holder.Import(blobLength != 0 ? blob : &empty, blobLength, used);
    if (imported.IsError()) {
        Check(imported.ErrorCode() == eQvtError_ImageCorrupt || imported.ErrorCode() == eQvtError_ImageVersion);
        return 0;
    }
    Check(used <= blobLength);
    CQvtDeviceMountInfo* const mountInfo = holder.DeviceMountInfo();
    if (mountInfo->IsMemDiskImageType() && mountInfo->TotalOrigionDataSize() > kMaxMemDiskSize)
        return 0;
    Check(mountInfo->SetControlFilePath(WindowsPath(gControlFile).c_str()).IsntError());
    if (!mountInfo->IsMemDiskImageType()) {
        CQvtFileInfoSet& files = static_cast<CQvtFileDeviceMountInfo*>(mountInfo)->FileInfoSet();
        for (uint32_t i = 0; i < files.MaxFileInfoCount(); ++i)
            Check(files.GetFileInfo(i).SetPath(WindowsPath(DataFile(i)).c_str()).IsntError());
    }

    uint8_t key[kCipherKeyExportSize];
    std::memset(key, 0x5A, sizeof key);
    const bool withKey = (*flags & 1) != 0;
    CQvtStream* stream = nullptr;
    const CErrorState built = CQvtDriverImageFactory::Instance()->CreateImageStream(
        withKey ? key : nullptr, withKey ? sizeof key : 0, mountInfo, false, &stream);
    if (built.IsError()) {
        Check(stream == nullptr && ExpectedFailure(built));
        return 0;
    }
    const uint64_t length = stream->Length();
    Read(stream, 0, length);
    Read(stream, length / 2, 4096);
    Read(stream, length > 100 ? length - 100 : 0, 200);
    delete stream;
    return 0;
}
