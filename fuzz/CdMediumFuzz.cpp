// libFuzzer target: the CD medium over any disc. The input is a buffer
// length (3 bytes, at most 1 MiB is taken), whether the first attempt runs away from the worker (1
// byte), a READ CD CDB (12 bytes) and a serialised session set; the image
// stream holds 256 KiB of patterned bytes. A session set that imports goes
// through attach, and a medium that attaches answers the READ CD: whatever
// it answers, it writes nothing outside the request's buffer (ASan watches
// the exact-size buffer) and never claims more bytes than the buffer holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Kernel/ScsiPort.h"
#include "QvtDriver/QvtDriverNT/CdromMedium.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/SrbExtension.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"
#include "Shared/Image/tests/ProbeStream.h"

namespace {

constexpr size_t kHeader = 3 + 1 + 12;
constexpr uint32_t kMaxBuffer = 1u << 20;
constexpr size_t kStreamBytes = 256 * 1024;

uint32_t Be(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The driver's factory, which the mount info's file object needs.
    static const bool loaded = Qvt::CCommonImpFactoryNT::CreateInstance().IsntError();
    if (!loaded || size < kHeader || size - kHeader > UINT32_MAX)
        return 0;
    const uint32_t bufferLength = std::min(Be(data, 3), kMaxBuffer);
    const bool startAway = data[3] & 1;
    const uint8_t* cdb = data + 4;

    auto* info = new Qvt::CQvtFileCdromMountInfo;
    uint32_t used = 0;
    if (info->SessionSet().Import(data + kHeader, static_cast<uint32_t>(size - kHeader), used).IsError()) {
        delete info;
        return 0;
    }
    std::vector<uint8_t> bytes(kStreamBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    auto* stream = new Qvt::test::CProbeStream(info, std::move(bytes));

    Qvt::CQvtCdromMedium medium;
    if (medium.IsError() || medium.Attach(info, stream).IsError()) {
        delete stream;
        delete info;
        return 0;
    }

    std::vector<uint8_t> buffer(bufferLength);
    uint8_t sense[18] = {};
    Qvt::QvtSrbExtension extension{};
    Nt::SCSI_REQUEST_BLOCK srb{};
    srb.DataBuffer = bufferLength != 0 ? buffer.data() : nullptr;
    srb.SenseInfoBuffer = sense;
    srb.SenseInfoBufferLength = sizeof sense;
    srb.SrbExtension = &extension;

    const uint32_t lba = Be(cdb + 2, 4);
    const uint32_t count = Be(cdb + 6, 3);
    const uint8_t expectedType = (cdb[1] >> 2) & 7;
    const uint8_t flags = cdb[9];
    const uint8_t selection = cdb[10] & 7;
    // The request, then one that starts halfway into it (and so into the
    // raw buffer the first one left).
    for (const uint32_t start : {lba, lba + count / 2}) {
        extension = {};
        extension.WorkerOwned = startAway ? 0 : 1;
        srb.DataTransferLength = bufferLength;
        Qvt::CErrorState error = medium.Read(&srb, start, count, expectedType, flags, selection);
        if (error.ErrorCode() == Qvt::eQvtError_InvalidIrql) {
            srb.DataTransferLength = bufferLength; // as the unit restores it
            extension.WorkerOwned = 1;
            error = medium.Read(&srb, start, count, expectedType, flags, selection);
        }
        if (error.ErrorCode() == Qvt::eQvtError_InvalidIrql || srb.DataTransferLength > bufferLength)
            __builtin_trap();
    }
    return 0;
}
