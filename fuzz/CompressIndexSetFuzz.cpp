// A compress index set from arbitrary bytes, as the driver reads it from the
// control file: the first four bytes are the block size a CD record would
// carry (sizes such a record may not carry are skipped), the rest is the
// set. The import either fails or gives a set whose export reads back to the
// very same bytes, and whose lookups answer every position of every run with
// the block that holds it.
#include <cstdint>
#include <vector>

#include "Base/LittleEndian.h"
#include "Shared/Image/QvtCompressIndex.h"
#include "Shared/Image/QvtFileCdromMountInfo.h"

namespace {

std::vector<uint8_t> Export(const Qvt::CQvCompressIndexInfoSet& set)
{
    std::vector<uint8_t> bytes(set.GetSizeForExport());
    uint32_t used = 0;
    if (set.Export(bytes.data(), static_cast<uint32_t>(bytes.size()), used).IsError() || used != bytes.size())
        __builtin_trap();
    return bytes;
}

void CheckLookup(const Qvt::CQvCompressIndexInfoSet& set, uint64_t position)
{
    uint64_t compressPosition, blockOrigin;
    uint32_t compressedLength;
    const Qvt::CErrorState error = set.FindBlock(position, &compressPosition, &blockOrigin, &compressedLength);
    if (error.IsError()) {
        if (error.ErrorCode() != Qvt::eQvtError_EndOfStream)
            __builtin_trap();
        return;
    }
    if (blockOrigin > position || position - blockOrigin >= set.CompressBlockSize() || compressedLength == 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size - 4 > UINT32_MAX)
        return 0;
    const uint32_t blockSize = Qvt::LoadLE32(data);
    if (!Qvt::CQvtFileCdromMountInfo::IsValidCompressBlockSize(blockSize))
        return 0;
    static const uint8_t kNoBytes[1] = {};
    const uint8_t* buffer = size == 4 ? kNoBytes : data + 4;
    const auto length = static_cast<uint32_t>(size - 4);

    Qvt::CQvCompressIndexInfoSet set(blockSize);
    uint32_t used = 0;
    if (set.Import(buffer, length, used).IsError())
        return 0;
    const std::vector<uint8_t> exported = Export(set);
    if (used != exported.size())
        __builtin_trap();

    Qvt::CQvCompressIndexInfoSet again(blockSize);
    uint32_t usedAgain = 0;
    if (again.Import(exported.data(), static_cast<uint32_t>(exported.size()), usedAgain).IsError() ||
        usedAgain != exported.size() || Export(again) != exported)
        __builtin_trap();

    for (uint32_t i = 0; i < set.CompressIndexInfoCount(); ++i) {
        const Qvt::CQvCompressIndexInfo& index = set.GetIndexInfo(i);
        const uint64_t start = index.OrigionStartStreamPosition(), end = index.OrigionEndStreamPosition();
        for (uint64_t position : {start, start + (end - start) / 2, end - 1, end})
            CheckLookup(set, position);
    }
    return 0;
}
