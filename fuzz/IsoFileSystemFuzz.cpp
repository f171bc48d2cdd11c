// Random ISO 9660 images mounted by the file system, every folder listed and
// every file read, as a program walking a mounted CD would. Whatever the
// bytes, mounting and the walk end, and nothing reads outside the volume.
//
// Input: one byte choosing the volume's sector size, then the image from its
// volume descriptor set on (block 16; the system area before it is zeros, so
// that inputs stay small).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/FileSystem/Iso/IsoFileSystem.h"
#include "Platform/FileSystem/Iso/tests/IsoWalk.h"

namespace {

using namespace Qvt;

constexpr size_t kSystemArea = 16 * 2048;
constexpr uint32_t kSectorSizes[] = {2048, 512, 4096, 1024};
// Enough to reach every record of a small image; a volume whose folders
// share directories would otherwise take exponential time to walk.
constexpr size_t kMostEntries = 2000;
constexpr uint64_t kLargestRead = 1 << 20;

class CFuzzVolume final : public Fs::IVolume {
public:
    CFuzzVolume(std::vector<uint8_t> bytes, uint32_t sectorSize) : m_bytes(std::move(bytes)), m_sectorSize(sectorSize)
    {
    }
    uint32_t SectorSize() const override { return m_sectorSize; }
    uint64_t SectorCount() const override { return m_bytes.size() / m_sectorSize; }
    bool IsReadOnly() const override { return true; }
    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        // The file system asks only for sectors the volume has.
        if (sector > SectorCount() || count > SectorCount() - sector)
            __builtin_trap();
        std::memcpy(data, m_bytes.data() + sector * m_sectorSize, size_t(count) * m_sectorSize);
        return 0;
    }
    int Write(uint64_t, uint32_t, const void*) override { __builtin_trap(); }
    int Flush() override { return 0; }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_sectorSize;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t sectorSize = kSectorSizes[data[0] % 4];
    std::vector<uint8_t> image(kSystemArea);
    image.insert(image.end(), data + 1, data + size);
    int error = 0;
    auto fileSystem = Fs::OpenIsoFileSystem(std::make_shared<CFuzzVolume>(std::move(image), sectorSize), error);
    if (!fileSystem) {
        if (error == 0)
            __builtin_trap();
        return 0;
    }
    const test::WalkedTree tree = test::WalkFileSystem(*fileSystem, kMostEntries, kLargestRead);
    for (const auto& [path, walked] : tree) {
        // A file that reads, reads whole.
        if (!walked.attributes.folder && walked.error == 0 &&
            walked.data.size() != std::min<uint64_t>(walked.attributes.size, kLargestRead))
            __builtin_trap();
    }
    // Only that they answer without harm: an error is as good as a value.
    Fs::SSpace space;
    (void)fileSystem->Space(space);
    (void)fileSystem->Label();
    return 0;
}
