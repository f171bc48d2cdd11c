// A MountInfoBlob of any kind from arbitrary bytes, read through the holder
// as the core library and the driver read one: the import either fails,
// leaving the holder empty, or gives a tree whose export is exactly the
// bytes consumed in size and reads back to the very same bytes. The reader's
// own operations then run on what was accepted without tripping an
// assertion.
#include <cstdint>
#include <vector>

#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Image/QvtMountInfo.h"

namespace {

std::vector<uint8_t> Export(const Qvt::CQvtInfoBase& record)
{
    std::vector<uint8_t> bytes(record.GetSizeForExport());
    uint32_t used = 0;
    if (record.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsError() || used != bytes.size())
        __builtin_trap();
    return bytes;
}

// Walks what a CD unit walks: every session's entries and tracks, and the
// blocks of the compress index at the edges of each run.
void Walk(const Qvt::CQvtFileCdromMountInfo& cd)
{
    const Qvt::CQvtSessionSet& sessions = cd.SessionSet();
    static_cast<void>(cd.GetSectorCount());
    static_cast<void>(sessions.TotalEntityCount() + sessions.TotalTrackCount());
    for (const Qvt::CQvtSession* s = sessions.GetNextSession(nullptr); s; s = sessions.GetNextSession(s)) {
        for (const Qvt::CQvtEntity* e = s->GetNextEntity(nullptr); e; e = e->GetNextEntity()) {
        }
    }
    for (const Qvt::CQvtSession* s = sessions.GetPreviousSession(nullptr); s; s = sessions.GetPreviousSession(s)) {
    }
    const Qvt::CQvCompressIndexInfoSet* set = cd.CompressIndexInfoSet();
    if (set == nullptr)
        return;
    for (uint32_t i = 0; i < set->CompressIndexInfoCount(); ++i) {
        const Qvt::CQvCompressIndexInfo& index = set->GetIndexInfo(i);
        uint64_t compressPosition, blockOrigin;
        uint32_t compressedLength;
        for (uint64_t position : {index.OrigionStartStreamPosition(), index.OrigionEndStreamPosition() - 1,
                                  index.OrigionEndStreamPosition()}) {
            if (set->FindBlock(position, &compressPosition, &blockOrigin, &compressedLength).IsntError() &&
                (blockOrigin > position || compressedLength == 0))
                __builtin_trap();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoryMade = Qvt::CCommonImpFactoryWin32::CreateInstance().IsntError();
    if (!factoryMade || size > UINT32_MAX)
        return 0;
    static const uint8_t kNoBytes[1] = {};
    const uint8_t* buffer = size == 0 ? kNoBytes : data;

    Qvt::CQvtMountInfo holder;
    uint32_t used = 0;
    if (holder.Import(buffer, static_cast<uint32_t>(size), used).IsError()) {
        if (holder.MountInfoIsAttached())
            __builtin_trap();
        return 0;
    }
    const std::vector<uint8_t> exported = Export(holder);
    if (used != exported.size())
        __builtin_trap();

    Qvt::CQvtMountInfo again;
    uint32_t usedAgain = 0;
    if (again.Import(exported.data(), static_cast<uint32_t>(exported.size()), usedAgain).IsError() ||
        usedAgain != exported.size() || Export(again) != exported)
        __builtin_trap();

    Qvt::CQvtDeviceMountInfo* info = holder.DeviceMountInfo();
    if (auto* cd = dynamic_cast<Qvt::CQvtFileCdromMountInfo*>(info))
        Walk(*cd);
    else
        static_cast<void>(info->GetSectorCount());
    return 0;
}
