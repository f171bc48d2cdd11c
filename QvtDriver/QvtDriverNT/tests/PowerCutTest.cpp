// Power cuts under mounted images. A FLUSH or SHUTDOWN to a writable file
// disk syncs each of its data files before it is answered, and a sync that
// fails is a medium error, never a success. The kernel's file layer keeps a
// journal of every write and sync the driver makes; from it the bench
// rebuilds what a power cut at a chosen point may leave on the disk (each
// file's writes up to its last sync whole, its later ones in 512-byte
// pieces, each there or not and landing in any order) and mounts that
// afresh: every sector acknowledged before the last completed FLUSH reads
// back exactly, and every other sector reads its content at that FLUSH or
// one written after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Kernel/CallFaults.h"
#include "Platform/Kernel/ZwFile.h"
#include "QvtDriver/QvtDriverNT/tests/MountFixture.h"
#include "Shared/Image/FatLayout.h"
#include "Shared/Image/tests/FatOracle.h"

namespace Qvt {
namespace {

using Nt::Host::SFileChange;
using Nt::test::Srb;
using Nt::test::SrbResult;
using test::Bytes;
using test::kCd;
using test::kDisk;
using test::SenseOf;

constexpr uint32_t kSector = 512;
constexpr std::array<uint8_t, 3> kWriteError = {3, 0x0C, 0};
// The image's three data files, in stream order.
const std::vector<uint64_t> kFileSizes = {40 * 1024, 24 * 1024, 64 * 1024};

Srb Write10(uint8_t target, uint32_t lba, const Bytes& data)
{
    const auto blocks = static_cast<uint16_t>(data.size() / kSector);
    return Srb::Scsi(target, {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
                              uint8_t(blocks >> 8), uint8_t(blocks), 0})
        .Out(data);
}

Srb FlushRequest(uint8_t target, Nt::UCHAR function = Nt::SRB_FUNCTION_FLUSH)
{
    return std::move(Srb::Function(function).Target(target).Sense(18));
}

// Every change the file layer makes while it lives, in order.
class CJournal {
public:
    CJournal()
    {
        Nt::Host::RecordFileChanges([this](const SFileChange& change) {
            std::lock_guard lock(mMutex);
            mChanges.push_back(change);
        });
    }
    ~CJournal() { Nt::Host::RecordFileChanges({}); }

    std::vector<SFileChange> Changes()
    {
        std::lock_guard lock(mMutex);
        return mChanges;
    }
    size_t Size()
    {
        std::lock_guard lock(mMutex);
        return mChanges.size();
    }

private:
    std::mutex mMutex;
    std::vector<SFileChange> mChanges;
};

// The data file a change is about: its index in kFileSizes, or -1.
int FileOf(const SFileChange& change)
{
    for (size_t i = 0; i < kFileSizes.size(); ++i) {
        const std::string suffix = "\\data" + std::to_string(i);
        if (change.name.size() >= suffix.size() &&
            change.name.compare(change.name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void Apply(Bytes& file, uint64_t offset, const uint8_t* bytes, size_t length)
{
    if (file.size() < offset + length)
        file.resize(offset + length);
    std::copy_n(bytes, length, file.begin() + static_cast<ptrdiff_t>(offset));
}

// The data files as a power cut after the first `cut` changes may leave
// them, starting from `files`.
std::vector<Bytes> FilesAtCut(std::vector<Bytes> files, const std::vector<SFileChange>& changes, size_t cut,
                              std::mt19937& random)
{
    std::vector<size_t> syncedUpTo(files.size(), 0);
    for (size_t i = 0; i < cut; ++i) {
        const int file = FileOf(changes[i]);
        if (file >= 0 && changes[i].kind == SFileChange::EKind::Sync)
            syncedUpTo[file] = i;
    }
    struct SPiece {
        int file;
        uint64_t offset;
        const uint8_t* bytes;
        size_t length;
    };
    std::vector<SPiece> pending;
    for (size_t i = 0; i < cut; ++i) {
        const SFileChange& change = changes[i];
        const int file = FileOf(change);
        if (file < 0 || change.kind != SFileChange::EKind::Write)
            continue;
        if (i < syncedUpTo[file]) {
            Apply(files[file], change.offset, change.bytes.data(), change.bytes.size());
            continue;
        }
        for (size_t at = 0; at < change.bytes.size(); at += kSector) {
            if (random() % 2 != 0)
                pending.push_back({file, change.offset + at, change.bytes.data() + at,
                                   std::min<size_t>(kSector, change.bytes.size() - at)});
        }
    }
    std::shuffle(pending.begin(), pending.end(), random);
    for (const SPiece& piece : pending)
        Apply(files[piece.file], piece.offset, piece.bytes, piece.length);
    return files;
}

class PowerCutTest : public test::MountFixture {
protected:
    // An AES-256-CBC file disk over data files of `sizes` (kFileSizes
    // unless given) holding `image` (random data unless given); its key in
    // mKey, its data files as written in mFiles.
    Bytes MakeImage(Bytes image = {}, const std::vector<uint64_t>& sizes = kFileSizes)
    {
        mKey = test::KeyExport(AES_ALGORITHM, CBC_MODE, test::RandomBytes(kCipherKeySize, 90),
                               test::RandomBytes(kCipherIVSize, 91));
        uint64_t total = 0;
        for (const uint64_t size : sizes)
            total += size;
        mImage = image.empty() ? test::RandomBytes(total, 92) : std::move(image);
        CQvtFileDiskMountInfo mountInfo;
        mountInfo.SetCipherAlgorithm(AES_ALGORITHM);
        mountInfo.SetCipherMode(CBC_MODE);
        PlanFiles(mountInfo, sizes);
        const Bytes blob = WriteFileDisk(mountInfo, mKey, mImage);
        mFiles.clear();
        for (size_t i = 0; i < sizes.size(); ++i)
            mFiles.push_back(FileBytes("data" + std::to_string(i)));
        return blob;
    }

    // The files the journal's first `cut` changes leave, mounted afresh:
    // what the unit reads.
    Bytes DumpAtCut(const Bytes& blob, const std::vector<SFileChange>& changes, size_t cut, std::mt19937& random)
    {
        const std::vector<Bytes> files = FilesAtCut(mFiles, changes, cut, random);
        for (size_t i = 0; i < files.size(); ++i)
            WriteHostFile("data" + std::to_string(i), files[i]);
        MountImage(blob);
        Bytes dump = Dump(kDisk, mImage.size(), kSector);
        EXPECT_EQ(Unmount(kDisk), CErrorState());
        return dump;
    }

    // The unit's worker syncs the files in real time, which the manual
    // clock does not wait for: it moves on a tick a millisecond meanwhile.
    SrbResult Flush(uint8_t target, Nt::UCHAR function = Nt::SRB_FUNCTION_FLUSH)
    {
        Nt::test::PendingSrb pending = mMachine->FirstPort().Submit(FlushRequest(target, function));
        for (int tick = 0; !pending.Done() && tick < 60000; ++tick) {
            Nt::Host::AdvanceClock(Nt::Host::kScsiPortTick);
            mMachine->FirstPort().Settle();
            if (!pending.Done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(pending.Done()) << "the flush did not end within a minute";
        return pending.Finish();
    }

    void MountImage(const Bytes& blob)
    {
        ASSERT_EQ(Mount(kDisk, blob, mKey), CErrorState());
        TakeAttention(kDisk);
    }

    // Syncs of each data file among `changes` from `from` on.
    static std::vector<int> SyncsPerFile(const std::vector<SFileChange>& changes, size_t from)
    {
        std::vector<int> syncs(kFileSizes.size(), 0);
        for (size_t i = from; i < changes.size(); ++i)
            if (FileOf(changes[i]) >= 0 && changes[i].kind == SFileChange::EKind::Sync)
                ++syncs[FileOf(changes[i])];
        return syncs;
    }

    Bytes mKey;
    Bytes mImage;
    std::vector<Bytes> mFiles;
};

TEST_F(PowerCutTest, FlushAndShutdownSyncEveryDataFileOfAWritableFileDisk)
{
    const Bytes blob = MakeImage();
    MountImage(blob);
    CJournal journal;
    for (const Nt::UCHAR function : {Nt::SRB_FUNCTION_FLUSH, Nt::SRB_FUNCTION_SHUTDOWN}) {
        SCOPED_TRACE(function);
        const size_t before = journal.Size();
        ASSERT_EQ(Execute(Write10(kDisk, 100, test::RandomBytes(4 * kSector, function))).srbStatus, 0x01);
        EXPECT_EQ(SyncsPerFile(journal.Changes(), before), std::vector<int>(kFileSizes.size(), 0))
            << "a write alone syncs nothing";
        EXPECT_EQ(Flush(kDisk, function).srbStatus, 0x01);
        EXPECT_EQ(SyncsPerFile(journal.Changes(), before), std::vector<int>(kFileSizes.size(), 1));
    }
    EXPECT_EQ(Unmount(kDisk), CErrorState());
}

TEST_F(PowerCutTest, ASyncThatFailsIsAMediumErrorAndTheNextFlushSyncsAgain)
{
    const Bytes blob = MakeImage();
    MountImage(blob);
    ASSERT_EQ(Execute(Write10(kDisk, 0, test::RandomBytes(kSector, 93))).srbStatus, 0x01);
    CJournal journal;
    Nt::Host::FailNthCall(Nt::Host::ECall::FlushBuffersFile, 2, Nt::STATUS_IO_DEVICE_ERROR);
    const SrbResult failed = Flush(kDisk);
    EXPECT_NE(failed.srbStatus, 0x01);
    EXPECT_EQ(SenseOf(failed), kWriteError);
    EXPECT_EQ(SyncsPerFile(journal.Changes(), 0), (std::vector<int>{1, 0, 1})) << "the other files are synced still";
    Nt::Host::ClearCallFaults();
    EXPECT_EQ(Flush(kDisk).srbStatus, 0x01);
    EXPECT_EQ(Unmount(kDisk), CErrorState());
}

TEST_F(PowerCutTest, MemoryDisksCdImagesAndEmptyUnitsAnswerAFlushAtOnce)
{
    WriteHostFile("disc.iso", Bytes(16 * 2048, 0));
    ASSERT_EQ(Mount(kCd, CdBlob("disc.iso", 16 * 2048, 0)), CErrorState());
    CJournal journal;
    for (const Nt::UCHAR function : {Nt::SRB_FUNCTION_FLUSH, Nt::SRB_FUNCTION_SHUTDOWN}) {
        EXPECT_EQ(Flush(kDisk, function).srbStatus, 0x01) << "no medium";
        EXPECT_EQ(Flush(kCd, function).srbStatus, 0x01) << "a CD image";
    }
    ASSERT_EQ(Mount(kDisk, MakeMemDisk(16 << 20, 2)), CErrorState());
    TakeAttention(kDisk);
    ASSERT_EQ(Execute(Write10(kDisk, 3, test::RandomBytes(kSector, 94))).srbStatus, 0x01);
    EXPECT_EQ(Flush(kDisk).srbStatus, 0x01) << "a memory disk";
    for (const SFileChange& change : journal.Changes())
        EXPECT_NE(change.kind, SFileChange::EKind::Sync) << change.name;
    EXPECT_EQ(UnmountAll(), CErrorState());
}

// Random writes of 1 to 8 sectors with a FLUSH every few requests; then
// every cut point right after a FLUSH and just before its last sync, and
// random cut points of a fixed table and of a fresh seed.
TEST_F(PowerCutTest, NoCutAfterACompletedFlushLosesOrTearsAnAcknowledgedSector)
{
    const Bytes blob = MakeImage();
    const uint32_t sectors = static_cast<uint32_t>(mImage.size() / kSector);
    struct SStep {
        bool flush = false;
        uint32_t lba = 0;
        Bytes data;
        size_t changesBefore = 0;
        size_t changesAfter = 0;
    };
    std::vector<SStep> steps;
    std::vector<SFileChange> changes;
    {
        MountImage(blob);
        CJournal journal;
        std::mt19937 random(95);
        for (uint32_t request = 1; request <= 120; ++request) {
            SCOPED_TRACE("request " + std::to_string(request));
            SStep step;
            step.changesBefore = journal.Size();
            if (request % 7 == 0) {
                step.flush = true;
                ASSERT_EQ(Flush(kDisk).srbStatus, 0x01);
            } else {
                const uint32_t count = 1 + random() % 8;
                step.lba = random() % (sectors - count + 1);
                step.data = test::RandomBytes(size_t{count} * kSector, random());
                ASSERT_EQ(Execute(Write10(kDisk, step.lba, step.data)).srbStatus, 0x01);
            }
            step.changesAfter = journal.Size();
            steps.push_back(std::move(step));
        }
        changes = journal.Changes();
        ASSERT_EQ(Unmount(kDisk), CErrorState());
    }

    // What a fresh mount of the files at `cut` must read: each sector's
    // content at the last FLUSH completed by then, or one written after it.
    auto check = [&](size_t cut, std::mt19937& random) {
        SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(changes.size()));
        const Bytes dump = DumpAtCut(blob, changes, cut, random);
        size_t durable = 0; // the steps before the last completed FLUSH
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].flush && steps[i].changesAfter <= cut)
                durable = i;
        Bytes expected = mImage;
        std::vector<std::set<Bytes>> later(sectors);
        for (size_t i = 0; i < steps.size(); ++i) {
            const SStep& step = steps[i];
            if (step.flush || step.changesBefore >= cut)
                continue;
            for (uint32_t s = 0; s < step.data.size() / kSector; ++s) {
                const auto* bytes = step.data.data() + size_t{s} * kSector;
                if (i < durable)
                    std::copy_n(bytes, kSector, expected.begin() + size_t{step.lba + s} * kSector);
                else
                    later[step.lba + s].insert(Bytes(bytes, bytes + kSector));
            }
        }
        ASSERT_EQ(dump.size(), mImage.size());
        for (uint32_t s = 0; s < sectors; ++s) {
            const Bytes read(dump.begin() + size_t{s} * kSector, dump.begin() + size_t{s + 1} * kSector);
            if (!std::equal(read.begin(), read.end(), expected.begin() + size_t{s} * kSector) && !later[s].count(read))
                ADD_FAILURE() << "sector " << s << " reads neither its content at the last FLUSH nor a later one";
        }
    };

    std::mt19937 fixed(96);
    for (const SStep& step : steps) {
        if (!step.flush)
            continue;
        check(step.changesAfter, fixed);
        check(step.changesAfter - 1, fixed);
    }
    for (const uint32_t seed : {97u, 98u, 99u, 100u}) {
        std::mt19937 random(seed);
        check(random() % (changes.size() + 1), random);
    }
    const uint32_t seed = std::random_device()();
    std::cout << "random cut points from seed " << seed << "\n";
    std::mt19937 random(seed);
    for (int i = 0; i < 8; ++i)
        check(random() % (changes.size() + 1), random);
}

// A FAT16 volume the system's formatter made (a memory disk formatted at
// its mount) on an encrypted file disk, given files as mcopy writes them: the
// sectors each copy changed, in ascending order, then a FLUSH. Every cut
// right after a FLUSH leaves a volume fsck.fat finds clean.
TEST_F(PowerCutTest, EveryCutAfterAFlushLeavesAFatVolumeFsckFindsClean)
{
    REQUIRE_TOOLS("fsck.fat", "mcopy");
    const uint64_t size = 16 << 20;
    ASSERT_EQ(Mount(kDisk, MakeMemDisk(size, 2)), CErrorState());
    TakeAttention(kDisk);
    Bytes volume = Dump(kDisk, size, kSector);
    ASSERT_EQ(Unmount(kDisk), CErrorState());
    ASSERT_EQ(volume.size(), size);
    const Bytes blob = MakeImage(volume, {4 << 20, 4 << 20, 8 << 20});

    std::vector<size_t> cuts;
    std::vector<SFileChange> changes;
    {
        MountImage(blob);
        CJournal journal;
        for (uint32_t file = 0; file < 4; ++file) {
            SCOPED_TRACE("file " + std::to_string(file));
            WriteHostFile("volume.img", volume);
            WriteHostFile("copied.bin", test::RandomBytes(20000 + file * 15000, 101 + file));
            ASSERT_TRUE(ToolAccepts("mcopy -i '" + HostPath("volume.img").string() + "' '" +
                                    HostPath("copied.bin").string() + "' ::FILE" + std::to_string(file) + ".BIN"));
            const Bytes copied = FileBytes("volume.img");
            ASSERT_EQ(copied.size(), size);
            for (uint32_t lba = 0; lba < size / kSector;) {
                auto same = [&](uint32_t at) {
                    return std::equal(copied.begin() + size_t{at} * kSector, copied.begin() + size_t{at + 1} * kSector,
                                      volume.begin() + size_t{at} * kSector);
                };
                if (same(lba)) {
                    ++lba;
                    continue;
                }
                uint32_t end = lba + 1;
                while (end < size / kSector && end - lba < 64 && !same(end))
                    ++end;
                const Bytes run(copied.begin() + size_t{lba} * kSector, copied.begin() + size_t{end} * kSector);
                ASSERT_EQ(Execute(Write10(kDisk, lba, run)).srbStatus, 0x01);
                lba = end;
            }
            ASSERT_EQ(Flush(kDisk).srbStatus, 0x01);
            cuts.push_back(journal.Size());
            volume = copied;
        }
        changes = journal.Changes();
        ASSERT_EQ(Unmount(kDisk), CErrorState());
    }

    FatData layout;
    ASSERT_TRUE(ChooseFatLayout(eQvtFatKind_Fat16, size / kSector, layout));
    std::mt19937 random(105);
    for (const size_t cut : cuts) {
        SCOPED_TRACE("cut after change " + std::to_string(cut) + " of " + std::to_string(changes.size()));
        WriteHostFile("cut.img", DumpAtCut(blob, changes, cut, random));
        EXPECT_TRUE(test::FsckAccepts(HostPath("cut.img").string(), layout));
    }
}

} // namespace
} // namespace Qvt
