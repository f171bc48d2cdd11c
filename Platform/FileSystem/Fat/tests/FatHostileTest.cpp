// Hostile volumes: a boot sector that lies, chains that loop or leave the
// volume, a folder that contains itself, sizes past the chain, files that
// share clusters. The volume is refused or the one file answers EIO;
// nothing hangs, nothing is touched past the volume (ASan watches).
#include <gtest/gtest.h>

#include <functional>

#include "Base/LittleEndian.h"
#include "Platform/FileSystem/Fat/FatBootSector.h"
#include "Platform/FileSystem/Fat/tests/FatTestSupport.h"

namespace Qvt::test::fat {
namespace {

// The prepared volume: /a.bin (6 clusters), /dir/b.bin, /dir/sub.
struct SPrepared {
    // The whole image as read back after the detach; each case changes a copy of it and mounts
    // that copy.
    std::vector<uint8_t> bytes;
    Fs::Fat::SFatGeometry g;
    // Each offset points at the 32-byte short entry itself, so a field is read at the entry offset
    // plus the field offset, as Cluster and SetCluster do.
    size_t rootA = 0, rootDir = 0; // byte offsets of the short entries
    size_t dirB = 0, dirSub = 0;

    // Reads only the 16-bit first-cluster field at offset 26 of the entry, which is enough for
    // this FAT16 volume.
    uint32_t Cluster(size_t entry) const { return LoadLE16(&bytes[entry + 26]); }
    void SetCluster(size_t entry, uint32_t c) { StoreLE16(&bytes[entry + 26], uint16_t(c)); }
    // Writes into every FAT copy so the damage is seen whichever copy the mount reads. Example:
    // with 4 reserved sectors, 20 sectors per FAT, copy 1 and cluster 5, the entry sits at (4 +
    // 20) * 512 + 10 = 12298.
    void SetFat(uint32_t cluster, uint32_t value)
    {
        for (uint32_t copy = 0; copy < g.fatCount; ++copy) {
            StoreLE16(&bytes[(g.reservedSectors + copy * g.fatSectors) * 512 + cluster * 2], uint16_t(value));
        }
    }
    // Turns the cluster's sector into a byte offset, with 512-byte sectors assumed as in SetFat.
    size_t ClusterByte(uint32_t c) const { return size_t(g.ClusterSector(c) * 512); }
};

// Compares the 11 padded bytes of each 32-byte entry. On a miss it records a test failure and
// returns `from`, so callers still get an offset inside the image.
size_t FindEntry(const std::vector<uint8_t>& bytes, size_t from, size_t count, const char* shortName)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::memcmp(&bytes[from + i * 32], shortName, 11) == 0) {
            return from + i * 32;
        }
    }
    ADD_FAILURE() << "no entry " << shortName;
    return from;
}

// Builds the volume through the library itself. Detach writes everything out before the host file
// is read back and its entries are located.
SPrepared Prepare()
{
    const std::string image = TestPath("hostile.img");
    EXPECT_TRUE(MakeVolume(image, {"hostile", 16, 4200, 1, 512, 0}));
    int error = 0;
    auto fs = MountImage(image, error);
    EXPECT_TRUE(fs);
    std::unique_ptr<Fs::IOpenFile> f;
    size_t done = 0;
    EXPECT_EQ(fs->Create("/a.bin", f), 0);
    EXPECT_EQ(f->Write(0, Pattern(1, 3000).data(), 3000, done), 0);
    EXPECT_EQ(fs->MakeFolder("/dir"), 0);
    EXPECT_EQ(fs->Create("/dir/b.bin", f), 0);
    EXPECT_EQ(f->Write(0, Pattern(2, 1000).data(), 1000, done), 0);
    f.reset();
    EXPECT_EQ(fs->MakeFolder("/dir/sub"), 0);
    EXPECT_EQ(fs->Detach(), 0);
    fs.reset();
    SPrepared p;
    p.bytes = ReadHostFile(image);
    EXPECT_EQ(Fs::Fat::ParseBootSector(p.bytes.data(), 512, p.bytes.size(), p.g), 0);
    const size_t root = size_t(p.g.rootSector * 512);
    p.rootA = FindEntry(p.bytes, root, p.g.rootEntries, "A       BIN");
    p.rootDir = FindEntry(p.bytes, root, p.g.rootEntries, "DIR        ");
    // Only the first 16 entries of /dir's first cluster are searched; they hold its dot entries,
    // b.bin and sub.
    const size_t dir = p.ClusterByte(p.Cluster(p.rootDir));
    p.dirB = FindEntry(p.bytes, dir, 16, "B       BIN");
    p.dirSub = FindEntry(p.bytes, dir, 16, "SUB        ");
    return p;
}

// Mounts from a copy in memory, so a spoiled case never alters the image file.
std::unique_ptr<Fs::IFileSystem> MountBytes(const std::vector<uint8_t>& bytes, int& error)
{
    return Fs::OpenFatFileSystem(std::make_shared<CCutVolume>(bytes, -1), false, error);
}

// Reads 64 KiB at a time, advancing by the bytes returned, until a read returns none or fails. The
// result is Open's error or the first read error. When Open fails the loop never runs.
int ReadWhole(Fs::IFileSystem& fs, const std::string& path)
{
    std::unique_ptr<Fs::IOpenFile> f;
    int r = fs.Open(path, false, f);
    std::vector<uint8_t> buffer(64 * 1024);
    size_t done = 0;
    for (uint64_t at = 0; r == 0; at += done) {
        r = f->Read(at, buffer.data(), buffer.size(), done);
        if (done == 0) {
            break;
        }
    }
    return r;
}

// The spoils use standard boot-sector offsets. The ENODEV cases no longer look like FAT at all,
// while the EIO cases look like FAT but give a layout that does not fit the volume.
TEST(FatHostile, BootSectorsThatLieAreRefused)
{
    const SPrepared p = Prepare();
    struct SCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int error;
    };
    const SCase cases[] = {
        {"no jump", [](auto& b) { b[0] = 0; }, ENODEV},
        {"sector size 0", [](auto& b) { StoreLE16(&b[11], 0); }, ENODEV},
        {"sector size 513", [](auto& b) { StoreLE16(&b[11], 513); }, ENODEV},
        {"cluster size 3", [](auto& b) { b[13] = 3; }, ENODEV},
        {"no FAT", [](auto& b) { b[16] = 0; }, ENODEV},
        {"no reserved sector", [](auto& b) { StoreLE16(&b[14], 0); }, ENODEV},
        {"bad media", [](auto& b) { b[21] = 0x12; }, ENODEV},
        {"all zero", [](auto& b) { std::fill(b.begin(), b.begin() + 512, 0); }, ENODEV},
        {"past the volume", [](auto& b) { StoreLE16(&b[19], 0); StoreLE32(&b[32], 0x7FFFFFFF); }, EIO},
        {"FAT shorter than the clusters", [](auto& b) { StoreLE16(&b[22], 1); }, EIO},
        {"FAT size 0", [](auto& b) { StoreLE16(&b[22], 0); }, EIO},
        {"no root entries", [](auto& b) { StoreLE16(&b[17], 0); }, EIO},
        {"FAT past the end", [](auto& b) { StoreLE16(&b[14], 0xFFFF); }, EIO},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps the damage from piling up.
        std::vector<uint8_t> bytes = p.bytes;
        c.spoil(bytes);
        int error = 0;
        EXPECT_FALSE(MountBytes(bytes, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(FatHostile, DamagedChainsAnswerEioForTheirFileOnly)
{
    const SPrepared base = Prepare();
    struct SCase {
        const char* what;
        std::function<void(SPrepared&)> spoil;
    };
    // These cases assume a.bin's clusters are consecutive from its first cluster, so first + 2 is
    // its third cluster.
    const SCase cases[] = {
        {"chain loops", [](SPrepared& p) { p.SetFat(p.Cluster(p.rootA) + 2, p.Cluster(p.rootA)); }},
        {"chain leaves the volume", [](SPrepared& p) { p.SetFat(p.Cluster(p.rootA) + 1, 0xFFF0); }},
        {"chain runs into a free cluster", [](SPrepared& p) { p.SetFat(p.Cluster(p.rootA) + 3, 0); }},
        {"first cluster out of range", [](SPrepared& p) { p.SetCluster(p.rootA, 0xFFF5); }},
        {"size past the chain", [](SPrepared& p) { StoreLE32(&p.bytes[p.rootA + 28], 0x7FFFFFFF); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case spoils its own copy of the prepared volume.
        SPrepared p = base;
        c.spoil(p);
        int error = 0;
        auto fs = MountBytes(p.bytes, error);
        ASSERT_TRUE(fs) << error;
        EXPECT_EQ(ReadWhole(*fs, "/a.bin"), EIO);
        std::unique_ptr<Fs::IOpenFile> f;
        // Opening for writing still succeeds, because the damage only shows once the chain is
        // walked.
        ASSERT_EQ(fs->Open("/a.bin", true, f), 0);
        size_t done = 0;
        // Writing at offset 100000 has to follow the chain to its end, so the damage answers EIO.
        EXPECT_EQ(f->Write(100000, "x", 1, done), EIO);
        f.reset();
        // The damage stays with a.bin: /dir/b.bin has its own chain and still reads.
        EXPECT_EQ(ReadWhole(*fs, "/dir/b.bin"), 0);
        // Removing the broken file frees what its chain reaches, and stops.
        EXPECT_EQ(fs->Remove("/a.bin"), 0);
        // After a.bin is removed, new clusters can still be allocated.
        EXPECT_EQ(fs->MakeFolder("/new"), 0);
        EXPECT_EQ(fs->Detach(), 0);
    }
}

TEST(FatHostile, FoldersThatContainThemselvesNeitherHangNorMove)
{
    SPrepared p = Prepare();
    // /dir/sub is /dir again.
    p.SetCluster(p.dirSub, p.Cluster(p.rootDir));
    int error = 0;
    auto fs = MountBytes(p.bytes, error);
    ASSERT_TRUE(fs) << error;
    std::vector<Fs::SFolderEntry> entries;
    // Each sub resolves to /dir again, so the listing holds b.bin and sub.
    EXPECT_EQ(fs->List("/dir/sub/sub/sub", entries), 0);
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(ReadWhole(*fs, "/dir/sub/sub/b.bin"), 0);
    // Refused because sub is /dir, which holds entries.
    EXPECT_EQ(fs->RemoveFolder("/dir/sub"), ENOTEMPTY);
    EXPECT_EQ(fs->Rename("/dir", "/dir/sub/moved"), EINVAL);
    EXPECT_EQ(fs->Rename("/dir/sub", "/dir/sub/sub/x"), EINVAL);
    std::string deep = "/dir";
    // Gives 4 + 70 * 4 = 284 bytes, and each step resolves again through the loop. Only the length
    // limit stops the walk, with ENAMETOOLONG.
    for (int i = 0; i < 70; ++i) {
        deep += "/sub";
    }
    Fs::SFileAttributes a;
    EXPECT_EQ(fs->Stat(deep, a), ENAMETOOLONG);
    // A folder entry that names no data cluster.
    EXPECT_EQ(fs->Detach(), 0);
    // A folder entry whose first cluster is 0 has no data to read, so List and RemoveFolder answer
    // EIO.
    p.SetCluster(p.dirSub, 0);
    fs = MountBytes(p.bytes, error);
    ASSERT_TRUE(fs) << error;
    EXPECT_EQ(fs->List("/dir/sub", entries), EIO);
    EXPECT_EQ(fs->RemoveFolder("/dir/sub"), EIO);
    EXPECT_EQ(fs->Detach(), 0);
}

TEST(FatHostile, CrossLinkedFilesStayReadableAndRemovable)
{
    SPrepared p = Prepare();
    // b.bin now starts on a.bin's first cluster and keeps its 1000-byte size, so its read stays
    // inside a.bin's chain.
    p.SetCluster(p.dirB, p.Cluster(p.rootA));
    int error = 0;
    auto fs = MountBytes(p.bytes, error);
    ASSERT_TRUE(fs) << error;
    EXPECT_EQ(ReadWhole(*fs, "/a.bin"), 0);
    EXPECT_EQ(ReadWhole(*fs, "/dir/b.bin"), 0);
    EXPECT_EQ(fs->Remove("/a.bin"), 0);
    EXPECT_EQ(fs->Remove("/dir/b.bin"), 0); // its chain is free already: nothing freed twice
    Fs::SSpace space;
    ASSERT_EQ(fs->Space(space), 0);
    // The free count never goes above the total, even after both files sharing the chain are
    // removed.
    EXPECT_LE(space.freeBlocks, space.totalBlocks);
    EXPECT_EQ(fs->Detach(), 0);
}

} // namespace
} // namespace Qvt::test::fat
