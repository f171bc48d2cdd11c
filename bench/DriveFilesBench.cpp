// The drive views against their floors, each in the same run
// (bench/AgainstFloor.h), by wall time since the work is done in the view
// and host processes:
//
// - an AES-256-CBC file disk formatted FAT32 (through its volume file), a
//   file of 256 MiB (QVT_BENCH_SMALL=1: 8 MiB) read sequentially from its
//   folder and the same bytes of its volume file, against pread plus
//   DecryptSectors of the data file; the file written into the folder with
//   a closing fsync, against EncryptSectors plus pwrite of a file of the
//   same size with the closing fdatasync;
// - an unencrypted ISO's file read from the CD unit's folder, against pread
//   of the image;
// - a tree of 10,000 small files (QVT_BENCH_SMALL=1: 300) under Chinese
//   names copied into the disk's folder with `cp -r` and listed with
//   `find`, against the same two commands on tmpfs;
// - the folder beside its peers, each row's places taking turns in one run
//   (bench/AgainstPeers.h): gocryptfs (an encrypted FUSE folder), bindfs (a
//   FUSE passthrough: FUSE's own cost) and tmpfs, each peer where it is
//   installed, its store on tmpfs: a file of 1 GiB (QVT_BENCH_SMALL=1: 8 MiB)
//   written with a closing fsync and read after the caches are dropped, and
//   the tree of small files copied in, read back after the caches are
//   dropped and removed. The counter "<peer>_ratio" is the peer's time over
//   the folder's: 1 or more, the folder is as fast or faster.
// The state root, and with it the disk's data file and the floors' files,
// lies on tmpfs as the peers' stores do, so that dropping the caches drops
// the same for every place and no row measures the machine's disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/tests/UiTestSupport.h"
#include "QvtCoreDLL/Driver/QvtDriverAPI.h"
#include "QvtCoreDLL/QvtCoreExports.h"
#include "QvtCoreDLL/tests/DriverHostFixture.h"
#include "Shared/Cipher/CipherContext.h"
#include "Shared/Image/QvtStream.h"
#include "bench/AgainstFloor.h"
#include "bench/AgainstPeers.h"
#include "bench/BenchStateRoot.h"
#include "bench/CipherFloor.h"
#include "bench/SmallRun.h"

namespace {

using namespace Qvt;
namespace fs = std::filesystem;

constexpr uint32_t kChunk = 1 << 20;

uint64_t PayloadBytes()
{
    return bench::SmallRun() ? 8u << 20 : 256u << 20;
}

// The large file of the rows beside the peers.
uint64_t PeerFileBytes()
{
    return bench::SmallRun() ? 8u << 20 : 1u << 30;
}

uint32_t SmallFileCount()
{
    return bench::SmallRun() ? 300 : 10000;
}

// Room for the file that is read and the one that is written beside it,
// the peers' rows' large file and tree of small files (a cluster each),
// FAT32's least cluster count and its tables.
uint64_t DiskBytes()
{
    const uint64_t peers = PeerFileBytes() + uint64_t{SmallFileCount()} * 8192 + (8u << 20);
    return std::max<uint64_t>(2 * PayloadBytes() + (PayloadBytes() >> 2) + peers, 40u << 20);
}

bool WaitForMount(const fs::path& path)
{
    for (int i = 0; i < 400; ++i) {
        struct stat view{};
        struct stat holder{};
        if (::stat(path.c_str(), &view) == 0 && ::stat(path.parent_path().c_str(), &holder) == 0 &&
            view.st_dev != holder.st_dev)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Reads `bytes` of `path` from `offset` in chunks: what a copy does.
bool ReadFile(const fs::path& path, uint64_t offset, uint64_t bytes, std::vector<uint8_t>& buffer)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (uint64_t at = 0; ok && at < bytes; at += kChunk)
        ok = ::pread(fd, buffer.data(), kChunk, static_cast<off_t>(offset + at)) == kChunk;
    ::close(fd);
    return ok;
}

class CDriveWorld : private bench::CBenchStateRoot, public test::DriverHostTest {
public:
    CDriveWorld() : CBenchStateRoot("/dev/shm")
    {
        fs::create_directories(Root() / "config");
        std::ofstream(Root() / "config/optical-drives") << "# none\n";
        SetUp();
        if (!HasFailure())
            Prepare();
        mReady = !HasFailure();
    }
    ~CDriveWorld() override { TearDown(); }

    bool Ready() const { return mReady; }
    fs::path DiskFolder() const { return Root() / "drives" / std::string(1, mDisk); }
    fs::path DiskVolume() const { return Root() / "drives" / (std::string(1, mDisk) + ".volume"); }
    fs::path CdFolder() const { return Root() / "drives" / std::string(1, mCd); }
    std::string DiskData() const { return HostPath("disk.001").string(); }
    std::string FloorFile() const { return HostPath("floor.bin").string(); }
    std::string Iso() const { return HostPath("disc.iso").string(); }
    const std::vector<uint8_t>& Key() const { return mKey; }
    // Where the file's bytes lie on the volume (its clusters are one run on
    // a fresh volume): found by looking for its first chunk.
    uint64_t FileOffset() const { return mFileOffset; }
    uint64_t IsoFileOffset() const { return mIsoFileOffset; }

private:
    void TestBody() override {}

    void Prepare()
    {
        CreateFileDisk("disk", DiskBytes(), test::kDriverHostPassphrase, 1, [](CQvtStream& stream) {
            const std::vector<uint8_t> zeros(1 << 16);
            CErrorState written;
            for (uint64_t at = 0; at < DiskBytes() && written.IsntError(); at += zeros.size())
                written = stream.Write(static_cast<uint32_t>(zeros.size()), zeros.data());
            return written;
        });
        mKey.resize(mCipher.GetKeyExportSize());
        ASSERT_EQ(mCipher.ExportKey(mKey.data(), static_cast<uint32_t>(mKey.size())), CErrorState());
        QvtUnitAddress disk = 0;
        QvtUnitAddress cd = 0;
        ASSERT_TRUE(FindUnit(kQvtUnitKindDisk, disk));
        ASSERT_TRUE(FindUnit(kQvtUnitKindCd, cd));
        ASSERT_EQ(MountWithPassphrase(disk, "disk.qvt"), CErrorState());
        mDisk = DriveLetter(disk);
        ASSERT_TRUE(WaitForMount(DiskVolume()));
        // Clusters of 4 KiB where the disk has room for FAT32's least count
        // of them, else of one sector.
        const char* sectors = DiskBytes() >= (65525ull * 4096 * 5 / 4) ? "8" : "1";
        ASSERT_EQ(std::system(("mkfs.fat -F 32 -s " + std::string(sectors) + " " + DiskVolume().string() +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        ASSERT_TRUE(WaitForMount(DiskFolder()));

        // The file, patterned so that its first chunk is found on the volume.
        std::vector<char> chunk(kChunk);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131 + (i >> 9) + 7);
        {
            std::ofstream out(DiskFolder() / "big.bin", std::ios::binary);
            for (uint64_t at = 0; at < PayloadBytes(); at += kChunk)
                out.write(chunk.data(), kChunk);
        }
        mFileOffset = Find(DiskVolume(), chunk, 512);
        ASSERT_NE(mFileOffset, UINT64_MAX);
        std::ofstream(FloorFile(), std::ios::binary).write(std::vector<char>(PayloadBytes()).data(),
                                                            static_cast<std::streamsize>(PayloadBytes()));

        const fs::path source = Root() / "iso-source";
        fs::create_directories(source);
        {
            std::ofstream out(source / "payload.bin", std::ios::binary);
            for (uint64_t at = 0; at < PayloadBytes(); at += kChunk)
                out.write(chunk.data(), kChunk);
        }
        ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet -o '" + Iso() + "' '" + source.string() +
                               "' >/dev/null 2>&1")
                                  .c_str()),
                  0);
        mIsoFileOffset = Find(Iso(), chunk, 2048);
        ASSERT_NE(mIsoFileOffset, UINT64_MAX);
        Ui::test::CDialogDriver noDialogs;
        CErrorState error(1, 1);
        ASSERT_EQ(*Core::QvtMountImage(&error, mDriver, mMutex, &cd, StoredPath("disc.iso").c_str(), nullptr, nullptr),
                  CErrorState());
        mCd = DriveLetter(cd);
        ASSERT_TRUE(WaitForMount(CdFolder()));
    }

    static uint64_t Find(const fs::path& path, const std::vector<char>& chunk, uint32_t step)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> block(step);
        for (uint64_t at = 0; in.read(block.data(), step); at += step) {
            if (std::equal(block.begin(), block.end(), chunk.begin()))
                return at;
        }
        return UINT64_MAX;
    }

    bool mReady = false;
    char mDisk = 0;
    char mCd = 0;
    std::vector<uint8_t> mKey;
    uint64_t mFileOffset = UINT64_MAX;
    uint64_t mIsoFileOffset = UINT64_MAX;
};

CDriveWorld& World()
{
    static CDriveWorld world; // made once; its end stops the host
    return world;
}

// A whole sequential read per iteration against the floor's read of the
// same bytes of the image (decrypted where the image is encrypted).
void ReadAgainstFloor(benchmark::State& state, const fs::path& path, uint64_t pathOffset, const std::string& image,
                      uint64_t imageOffset, const std::vector<uint8_t>& key)
{
    if (!World().Ready())
        return state.SkipWithError("cannot set up the world");
    bench::CCipherFloor floor(image, AES_ALGORITHM, key);
    if (!floor.Ok())
        return state.SkipWithError("cannot open the floor's file");
    std::vector<uint8_t> buffer(kChunk);
    bench::AgainstFloor(
        state, PayloadBytes(), [&](uint64_t) { return ReadFile(path, pathOffset, PayloadBytes(), buffer); },
        [&](uint64_t) {
            for (uint64_t at = 0; at < PayloadBytes(); at += kChunk)
                if (!floor.Read(imageOffset + at, buffer.data(), kChunk))
                    return false;
            return true;
        });
}

void Brief(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark->Iterations(bench::SmallRun() ? 1 : 4);
}

void BM_EncryptedFatFolderRead(benchmark::State& state)
{
    ReadAgainstFloor(state, World().DiskFolder() / "big.bin", 0, World().DiskData(), World().FileOffset(),
                     World().Key());
}
BENCHMARK(BM_EncryptedFatFolderRead)->Apply(Brief);

void BM_EncryptedVolumeFileRead(benchmark::State& state)
{
    ReadAgainstFloor(state, World().DiskVolume(), World().FileOffset(), World().DiskData(), World().FileOffset(),
                     World().Key());
}
BENCHMARK(BM_EncryptedVolumeFileRead)->Apply(Brief);

void BM_IsoFolderRead(benchmark::State& state)
{
    ReadAgainstFloor(state, World().CdFolder() / "payload.bin", 0, World().Iso(), World().IsoFileOffset(), {});
}
BENCHMARK(BM_IsoFolderRead)->Apply(Brief);

// The file written anew into the folder with its closing fsync, against
// the same bytes encrypted and written to a file with the closing fdatasync.
void BM_EncryptedFatFolderWrite(benchmark::State& state)
{
    if (!World().Ready())
        return state.SkipWithError("cannot set up the world");
    bench::CCipherFloor floor(World().FloorFile(), AES_ALGORITHM, World().Key());
    if (!floor.Ok())
        return state.SkipWithError("cannot open the floor's file");
    std::vector<uint8_t> buffer(kChunk, 0x5A);
    const fs::path path = World().DiskFolder() / "written.bin";
    bench::AgainstFloor(
        state, PayloadBytes(),
        [&](uint64_t) {
            const char* failed = nullptr;
            int why = 0;
            const auto check = [&](bool done, const char* step) {
                if (!done && failed == nullptr) {
                    failed = step;
                    why = errno;
                }
                return done;
            };
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            bool ok = check(fd >= 0, "open");
            for (uint64_t at = 0; ok && at < PayloadBytes(); at += kChunk)
                ok = check(::pwrite(fd, buffer.data(), kChunk, static_cast<off_t>(at)) == kChunk, "write");
            ok = ok && check(::fsync(fd) == 0, "fsync");
            if (fd >= 0)
                ok = check(::close(fd) == 0, "close") && ok;
            // The row's error says only that the path failed: which step and why go here.
            if (failed != nullptr)
                std::fprintf(stderr, "the folder's %s failed: %s\n", failed, std::strerror(why));
            return ok;
        },
        [&](uint64_t) {
            for (uint64_t at = 0; at < PayloadBytes(); at += kChunk)
                if (!floor.Write(at, buffer.data(), kChunk, at + kChunk >= PayloadBytes()))
                    return false;
            return true;
        });
}
BENCHMARK(BM_EncryptedFatFolderWrite)->Apply(Brief);

// A tree of small files on tmpfs, the copy's source, beside a folder that
// takes the floor's copy; both go at the end.
class CSmallTree {
public:
    CSmallTree()
    {
        std::string pattern = "/dev/shm/qvt-small-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        mBase = pattern;
        const uint32_t files = SmallFileCount();
        constexpr uint32_t kPerFolder = 100;
        std::string content;
        for (uint32_t i = 0; i < files; ++i) {
            const fs::path folder = Source() / ("资料" + std::to_string(i / kPerFolder));
            if (i % kPerFolder == 0)
                fs::create_directories(folder);
            // 100 bytes to 4 KiB, as notes, sources and small documents are.
            content.assign(100 + (i * 733) % 4000, static_cast<char>('a' + i % 26));
            std::ofstream(folder / ("表" + std::to_string(i) + ".txt"), std::ios::binary) << content;
        }
        fs::create_directories(Floor());
        mReady = true;
    }
    ~CSmallTree()
    {
        std::error_code ignored;
        if (!mBase.empty())
            fs::remove_all(mBase, ignored);
    }
    CSmallTree(const CSmallTree&) = delete;
    CSmallTree& operator=(const CSmallTree&) = delete;

    bool Ready() const { return mReady; }
    fs::path Source() const { return mBase / "报告"; }
    fs::path Floor() const { return mBase / "floor"; }

private:
    fs::path mBase;
    bool mReady = false;
};

CSmallTree& SmallTree()
{
    static CSmallTree tree;
    return tree;
}

// `cp -r` of the tree into `into`, then `find` over the copy.
bool CopyAndList(const fs::path& source, const fs::path& into)
{
    const std::string copy = "cp -r '" + source.string() + "' '" + into.string() + "'";
    const std::string list = "find '" + (into / source.filename()).string() + "' >/dev/null";
    return std::system(copy.c_str()) == 0 && std::system(list.c_str()) == 0;
}

void BM_SmallFilesCopyAndList(benchmark::State& state)
{
    if (!World().Ready())
        return state.SkipWithError("cannot set up the world");
    CSmallTree& tree = SmallTree();
    if (!tree.Ready())
        return state.SkipWithError("cannot make the tree of small files");
    const fs::path folder = World().DiskFolder();
    uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(tree.Source()))
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    bench::AgainstFloor(
        state, bytes, [&](uint64_t) { return CopyAndList(tree.Source(), folder); },
        [&](uint64_t) { return CopyAndList(tree.Source(), tree.Floor()); },
        [&](bool) {
            // Each turn copies into an empty place.
            std::error_code ignored;
            fs::remove_all(folder / tree.Source().filename(), ignored);
            fs::remove_all(tree.Floor() / tree.Source().filename(), ignored);
        });
}
BENCHMARK(BM_SmallFilesCopyAndList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::SmallRun() ? 1 : 2);

// The peers' places: gocryptfs's plaintext folder over a store on tmpfs,
// bindfs over the tmpfs place, and the tmpfs place itself; a peer that is
// not installed, or whose mount fails, is left out (said on stderr).
class CPeers {
public:
    CPeers()
    {
        std::string pattern = "/dev/shm/qvt-peers-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        mBase = pattern;
        const fs::path memory = mBase / "tmpfs";
        fs::create_directories(memory);
        mPlaces.push_back({"", World().DiskFolder() / "比较"});
        fs::create_directories(mPlaces.back().folder);
        if (Installed("gocryptfs")) {
            const fs::path store = mBase / "gocryptfs-store";
            const fs::path plain = mBase / "gocryptfs";
            const fs::path password = mBase / "password";
            fs::create_directories(store);
            fs::create_directories(plain);
            std::ofstream(password) << "口令 of the peer\n";
            if (Run("gocryptfs -q -init -scryptn 10 -passfile '" + password.string() + "' '" + store.string() + "'") &&
                Run("gocryptfs -q -nosyslog -passfile '" + password.string() + "' '" + store.string() + "' '" +
                    plain.string() + "'"))
                Mounted("gocryptfs", plain);
        }
        if (Installed("bindfs")) {
            const fs::path bound = mBase / "bindfs";
            fs::create_directories(bound);
            if (Run("bindfs '" + memory.string() + "' '" + bound.string() + "'"))
                Mounted("bindfs", bound);
        }
        mPlaces.push_back({"tmpfs", memory});
    }
    ~CPeers()
    {
        for (const fs::path& mount : mMounts)
            Run("fusermount3 -u '" + mount.string() + "' || umount -l '" + mount.string() + "'");
        std::error_code ignored;
        if (!mBase.empty())
            fs::remove_all(mBase, ignored);
        if (!mPlaces.empty())
            fs::remove_all(mPlaces.front().folder, ignored);
    }
    CPeers(const CPeers&) = delete;
    CPeers& operator=(const CPeers&) = delete;

    bool Ready() const { return !mBase.empty(); }
    const std::vector<bench::SPlace>& Places() const { return mPlaces; }

private:
    static bool Installed(const std::string& program)
    {
        if (std::system(("command -v " + program + " >/dev/null").c_str()) == 0)
            return true;
        std::fprintf(stderr, "%s is not installed: its rows are left out\n", program.c_str());
        return false;
    }
    static bool Run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }

    void Mounted(const std::string& name, const fs::path& folder)
    {
        if (!WaitForMount(folder)) {
            std::fprintf(stderr, "%s did not mount: its rows are left out\n", name.c_str());
            return;
        }
        mMounts.push_back(folder);
        mPlaces.push_back({name, folder});
    }

    fs::path mBase;
    std::vector<fs::path> mMounts;
    std::vector<bench::SPlace> mPlaces;
};

CPeers& Peers()
{
    static CPeers peers;
    return peers;
}

// What the kernel caches of `place` is dropped: every clean page, dentry
// and inode where this process may (root), else the pages of its files.
bool DropCaches(const fs::path& place)
{
    ::sync();
    if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && drop << "3\n" << std::flush)
        return true;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(place, error)) {
        if (!entry.is_regular_file())
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return !error;
}

bool WriteLarge(const fs::path& path)
{
    static const std::vector<uint8_t> chunk(kChunk, 0x5A);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (uint64_t at = 0; ok && at < PeerFileBytes(); at += kChunk)
        ok = ::pwrite(fd, chunk.data(), kChunk, static_cast<off_t>(at)) == kChunk;
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

void PeerRow(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(5));
}

// Runs one row: `work` on every place after `prepare`.
template <class Work, class Prepare> void PeerRowOf(benchmark::State& state, double units, Work work, Prepare prepare)
{
    if (!World().Ready() || !Peers().Ready())
        return state.SkipWithError("cannot set up the world");
    bench::AgainstPeers(state, Peers().Places(), units, work, prepare);
}

fs::path LargeOf(const bench::SPlace& place)
{
    return place.folder / "大文件.bin";
}

void BM_PeersLargeWrite(benchmark::State& state)
{
    PeerRowOf(
        state, static_cast<double>(PeerFileBytes()),
        [](const bench::SPlace& place) { return WriteLarge(LargeOf(place)); },
        [](const bench::SPlace&) { return true; });
}
BENCHMARK(BM_PeersLargeWrite)->Apply(PeerRow);

void BM_PeersLargeRead(benchmark::State& state)
{
    std::vector<uint8_t> buffer(kChunk);
    PeerRowOf(
        state, static_cast<double>(PeerFileBytes()),
        [&](const bench::SPlace& place) { return ReadFile(LargeOf(place), 0, PeerFileBytes(), buffer); },
        [](const bench::SPlace& place) {
            std::error_code error;
            if (fs::file_size(LargeOf(place), error) != PeerFileBytes() && !WriteLarge(LargeOf(place)))
                return false;
            return DropCaches(place.folder);
        });
}
BENCHMARK(BM_PeersLargeRead)->Apply(PeerRow);

fs::path CopyOf(const bench::SPlace& place)
{
    return place.folder / SmallTree().Source().filename();
}

bool CopyIn(const bench::SPlace& place)
{
    return std::system(("cp -r '" + SmallTree().Source().string() + "' '" + place.folder.string() + "'").c_str()) == 0;
}

// The place holds the tree's copy, made anew where one is missing.
bool HasCopy(const bench::SPlace& place)
{
    return fs::exists(CopyOf(place)) || CopyIn(place);
}

bool RemoveCopy(const bench::SPlace& place)
{
    return std::system(("rm -rf '" + CopyOf(place).string() + "'").c_str()) == 0;
}

void SmallRow(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::Iterations(3));
}

void BM_PeersSmallFilesCopyIn(benchmark::State& state)
{
    if (!SmallTree().Ready())
        return state.SkipWithError("cannot make the tree of small files");
    PeerRowOf(state, SmallFileCount(), CopyIn, RemoveCopy);
}
BENCHMARK(BM_PeersSmallFilesCopyIn)->Apply(SmallRow);

void BM_PeersSmallFilesReadBack(benchmark::State& state)
{
    if (!SmallTree().Ready())
        return state.SkipWithError("cannot make the tree of small files");
    PeerRowOf(
        state, SmallFileCount(),
        [](const bench::SPlace& place) {
            return std::system(
                       ("find '" + CopyOf(place).string() + "' -type f -print0 | xargs -0 cat >/dev/null").c_str()) ==
                0;
        },
        [](const bench::SPlace& place) { return HasCopy(place) && DropCaches(place.folder); });
}
BENCHMARK(BM_PeersSmallFilesReadBack)->Apply(SmallRow);

void BM_PeersSmallFilesRemove(benchmark::State& state)
{
    if (!SmallTree().Ready())
        return state.SkipWithError("cannot make the tree of small files");
    PeerRowOf(state, SmallFileCount(), RemoveCopy, HasCopy);
}
BENCHMARK(BM_PeersSmallFilesRemove)->Apply(SmallRow);

} // namespace
