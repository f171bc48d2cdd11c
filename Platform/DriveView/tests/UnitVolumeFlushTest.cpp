// What a drive view's writes and flushes of its unit answer for, against a
// stand-in of the driver host whose unit answers each FLUSH only when the
// test says: a flush answers once a FLUSH sent after every write it covers
// has succeeded at the host, never for one that is still under way or one
// that failed; a batch of runs goes out side by side, lands whole and
// answers its first failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/ScsiPassThrough.h"
#include "Platform/DriveView/UnitVolume.h"
#include "Platform/Host/HostConnection.h"
#include "Platform/Host/HostFrontEnd.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Win32/HostSocket.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::DriveView {
namespace {

using namespace std::chrono_literals;
using namespace Win32::Wire;

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kSectors = 2048;

// Waits up to ten seconds for `condition`.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The unit behind every open: a disk of kSectors sectors that serves the
// commands a view sends, and answers its n-th FLUSH (from 1) once the test
// gave that flush its answer.
class CStandInUnit final : public Nt::Host::CHostFrontEnd {
public:
    Nt::NTSTATUS Open(const SOpen&, uint32_t& device) override
    {
        device = ++mOpens;
        return Nt::STATUS_SUCCESS;
    }
    void Close(uint32_t) override {}

    Nt::NTSTATUS Flush(uint32_t) override
    {
        std::unique_lock lock(mMutex);
        const size_t number = ++mFlushes;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mAnswers.size() >= number; });
        return mAnswers[number - 1];
    }

    SReply Control(uint32_t, SIoctl& ioctl, const std::vector<int>&, uint32_t outputRoom,
                   const std::function<void()>&) override
    {
        SReply reply;
        if (ioctl.controlCode == Nt::IOCTL_SCSI_GET_CAPABILITIES) {
            Nt::IO_SCSI_CAPABILITIES capabilities{};
            capabilities.Length = sizeof capabilities;
            capabilities.MaximumTransferLength = 64 * 1024;
            Answer(reply, &capabilities, std::min<uint32_t>(sizeof capabilities, outputRoom));
        } else if (ioctl.controlCode == Nt::IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            PassThrough(ioctl, reply, outputRoom);
        } else if (ioctl.controlCode != Nt::FSCTL_QVT_ATTACH_VIEW) {
            reply.status = static_cast<uint32_t>(Nt::STATUS_INVALID_DEVICE_REQUEST);
        }
        return reply;
    }

    // WRITE(10) of a range holding `lba` fails with `senseKey` from now on.
    void FailWritesAt(uint32_t lba, uint8_t senseKey)
    {
        std::lock_guard lock(mMutex);
        mFailures.push_back({lba, senseKey});
    }
    // The next WRITE(10) waits (up to a few seconds) until another one is in
    // flight beside it, so that the peak shows whether they go out side by
    // side.
    void PairWrites()
    {
        std::lock_guard lock(mMutex);
        mPairWrites = true;
    }
    size_t WritesPeak()
    {
        std::lock_guard lock(mMutex);
        return mWritesPeak;
    }
    std::vector<uint8_t> Sectors(uint32_t lba, uint32_t count)
    {
        std::lock_guard lock(mMutex);
        return {mDisk.begin() + size_t{lba} * kSectorSize, mDisk.begin() + size_t{lba + count} * kSectorSize};
    }

    size_t Flushes()
    {
        std::lock_guard lock(mMutex);
        return mFlushes;
    }
    // The answer of the next FLUSH that has none yet.
    void AnswerNextFlush(Nt::NTSTATUS status)
    {
        std::lock_guard lock(mMutex);
        mAnswers.push_back(status);
        mChanged.notify_all();
    }
    // Every FLUSH waiting, and every later one, succeeds at once.
    void AnswerEveryFlush()
    {
        std::lock_guard lock(mMutex);
        mAnswers.resize(mFlushes + 1024, Nt::STATUS_SUCCESS);
        mChanged.notify_all();
    }

private:
    static void Answer(SReply& reply, const void* output, size_t length)
    {
        const auto* bytes = static_cast<const uint8_t*>(output);
        reply.output.assign(bytes, bytes + length);
        reply.information = static_cast<uint32_t>(length);
    }

    void PassThrough(SIoctl& ioctl, SReply& reply, uint32_t outputRoom)
    {
        Nt::SCSI_PASS_THROUGH_DIRECT pass{};
        if (ioctl.input.size() < sizeof pass) {
            reply.status = static_cast<uint32_t>(Nt::STATUS_INVALID_PARAMETER);
            return;
        }
        std::memcpy(&pass, ioctl.input.data(), sizeof pass);
        const auto token = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pass.DataBuffer));
        const auto data = std::find_if(ioctl.buffers.begin(), ioctl.buffers.end(),
                                       [&](const SRegistration& buffer) { return buffer.token == token; });
        const uint8_t* cdb = pass.Cdb;
        const uint32_t lba = uint32_t{cdb[2]} << 24 | uint32_t{cdb[3]} << 16 | uint32_t{cdb[4]} << 8 | cdb[5];
        const uint32_t bytes = (uint32_t{cdb[7]} << 8 | cdb[8]) * kSectorSize;
        std::vector<uint8_t> in;
        uint8_t senseKey = 0;
        switch (cdb[0]) {
        case 0x25: // READ CAPACITY
            in = {uint8_t((kSectors - 1) >> 24), uint8_t((kSectors - 1) >> 16), uint8_t((kSectors - 1) >> 8),
                  uint8_t(kSectors - 1), 0, 0, uint8_t(kSectorSize >> 8), uint8_t(kSectorSize & 0xFF)};
            break;
        case 0x1A: // MODE SENSE(6): writable
            in = {3, 0, 0, 0};
            break;
        case 0x28: // READ(10)
            in.assign(mDisk.begin() + size_t{lba} * kSectorSize, mDisk.begin() + size_t{lba} * kSectorSize + bytes);
            break;
        case 0x2A: { // WRITE(10)
            std::unique_lock lock(mMutex);
            ++mWritesInFlight;
            mWritesPeak = std::max(mWritesPeak, mWritesInFlight);
            mChanged.notify_all();
            if (mPairWrites)
                mChanged.wait_for(lock, 5s, [&] { return mWritesInFlight >= 2 || !mPairWrites; });
            // Once two met (or one waited in vain), the rest go at once.
            mPairWrites = false;
            for (const auto& [failing, key] : mFailures) {
                if (failing >= lba && failing < lba + bytes / kSectorSize)
                    senseKey = key;
            }
            if (senseKey == 0 && data != ioctl.buffers.end())
                std::copy_n(data->content.begin(), std::min<size_t>(bytes, data->content.size()),
                            mDisk.begin() + size_t{lba} * kSectorSize);
            --mWritesInFlight;
            break;
        }
        default: // TEST UNIT READY
            break;
        }
        if (!in.empty() && data != ioctl.buffers.end()) {
            SRegistration answered = *data;
            std::copy_n(in.begin(), std::min(in.size(), answered.content.size()), answered.content.begin());
            reply.buffers.push_back(std::move(answered));
        }
        std::vector<uint8_t> record = ioctl.input;
        pass.ScsiStatus = 0;
        if (senseKey != 0 && pass.SenseInfoOffset + 13 <= record.size()) {
            pass.ScsiStatus = 2; // CHECK CONDITION
            record[pass.SenseInfoOffset] = 0x70;
            record[pass.SenseInfoOffset + 2] = senseKey;
        }
        std::memcpy(record.data(), &pass, sizeof pass);
        Answer(reply, record.data(), std::min<size_t>(record.size(), outputRoom));
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    uint32_t mOpens = 0;
    size_t mFlushes = 0;
    std::vector<Nt::NTSTATUS> mAnswers;
    std::vector<std::pair<uint32_t, uint8_t>> mFailures; // LBA, sense key
    bool mPairWrites = false;
    size_t mWritesInFlight = 0;
    size_t mWritesPeak = 0;
    std::vector<uint8_t> mDisk = std::vector<uint8_t>(size_t{kSectors} * kSectorSize);
};

// The host's socket on the test's state root, each connection served by
// the host's own connection code over the stand-in unit.
class CStandInHost {
public:
    explicit CStandInHost(CStandInUnit& unit) : mUnit(unit)
    {
        const std::string root = test::StateRootPath();
        ::mkdir((root + "/run").c_str(), 01777);
        const std::string path = HostSocketPath(root);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        mListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(mListen, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(mListen, 8), 0);
        EXPECT_EQ(::pipe2(mWake, O_CLOEXEC | O_NONBLOCK), 0);
        mAccepting = std::thread([this] { Accept(); });
    }
    ~CStandInHost()
    {
        mUnit.AnswerEveryFlush();
        ::shutdown(mListen, SHUT_RDWR);
        mAccepting.join();
        mConnections.clear();
        for (const int fd : {mListen, mWake[0], mWake[1]})
            ::close(fd);
    }

private:
    void Accept()
    {
        for (;;) {
            const int socket = ::accept4(mListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0)
                return;
            Nt::Host::SCredentials credentials;
            credentials.uid = ::geteuid();
            credentials.gid = ::getegid();
            mConnections.push_back(
                std::make_unique<Nt::Host::CHostConnection>(socket, credentials, mGate, 4, mWake[1], &mUnit));
        }
    }

    CStandInUnit& mUnit;
    int mListen = -1;
    int mWake[2] = {-1, -1};
    Nt::Host::CRequestGate mGate;
    std::list<std::unique_ptr<Nt::Host::CHostConnection>> mConnections;
    std::thread mAccepting;
};

TEST(UnitVolumeFlushTest, AFlushAnswersOnlyForAFlushOfItsOwnTimeThatSucceeded)
{
    CStandInUnit unit;
    CStandInHost host(unit);
    int error = 0;
    const std::shared_ptr<Fs::IVolume> volume = OpenUnitVolume('F', error);
    ASSERT_TRUE(volume) << error;
    const std::vector<uint8_t> written(kSectorSize, 0x5A);
    ASSERT_EQ(volume->Write(7, 1, written.data()), 0);

    // A flush under way at the host covers no flush that comes after it:
    // the later one sends its own and waits for it.
    std::future<int> first = std::async(std::launch::async, [&] { return volume->Flush(); });
    ASSERT_TRUE(WaitFor([&] { return unit.Flushes() == 1; }));
    std::future<int> second = std::async(std::launch::async, [&] { return volume->Flush(); });
    EXPECT_TRUE(WaitFor([&] { return unit.Flushes() == 2 || second.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(unit.Flushes(), 2u) << "the second flush answered while the first was under way";
    // The first fails; the second answers for its own.
    unit.AnswerNextFlush(Nt::STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(first.get(), EIO);
    EXPECT_NE(second.wait_for(0s), std::future_status::ready) << "the second flush answered for the first";
    unit.AnswerNextFlush(Nt::STATUS_SUCCESS);
    EXPECT_EQ(second.get(), 0);

    // Nothing written since a FLUSH that succeeded: none is sent. A write
    // after it needs one, and a FLUSH that failed leaves the write to the
    // next.
    EXPECT_EQ(volume->Flush(), 0);
    EXPECT_EQ(unit.Flushes(), 2u);
    ASSERT_EQ(volume->Write(8, 1, written.data()), 0);
    unit.AnswerNextFlush(Nt::STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(volume->Flush(), EIO);
    unit.AnswerNextFlush(Nt::STATUS_SUCCESS);
    EXPECT_EQ(volume->Flush(), 0);
    EXPECT_EQ(unit.Flushes(), 4u);
}

// A flush's runs: single sectors scattered over the two FATs and FSInfo,
// and a run longer than one command takes, which goes in pieces.
TEST(UnitVolumeFlushTest, RunsGoOutSideBySideLandWholeAndAnswerTheirFirstFailure)
{
    CStandInUnit unit;
    CStandInHost host(unit);
    int error = 0;
    const std::shared_ptr<Fs::IVolume> volume = OpenUnitVolume('F', error);
    ASSERT_TRUE(volume) << error;
    struct SCase {
        uint64_t sector;
        uint32_t count;
    };
    const std::vector<SCase> cases = {{1, 1}, {40, 1}, {41, 1}, {1000, 1}, {1, 0}, {300, 300}, {kSectors - 1, 1}};
    std::vector<std::vector<uint8_t>> contents;
    std::vector<Fs::SSectorRun> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        contents.emplace_back(size_t{cases[i].count} * kSectorSize);
        for (size_t at = 0; at < contents[i].size(); ++at)
            contents[i][at] = static_cast<uint8_t>(i * 37 + at / kSectorSize * 5 + at);
    }
    for (size_t i = 0; i < cases.size(); ++i)
        runs.push_back({cases[i].sector, cases[i].count, contents[i].data()});
    unit.AnswerEveryFlush();
    ASSERT_EQ(volume->Flush(), 0);
    const size_t flushes = unit.Flushes();

    unit.PairWrites();
    ASSERT_EQ(volume->WriteRuns(runs), 0);
    EXPECT_GE(unit.WritesPeak(), 2u) << "the runs went out one after another";
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(unit.Sectors(static_cast<uint32_t>(cases[i].sector), cases[i].count), contents[i]) << "run " << i;
        std::vector<uint8_t> back(contents[i].size());
        ASSERT_EQ(volume->Read(cases[i].sector, cases[i].count, back.data()), 0);
        EXPECT_EQ(back, contents[i]) << "run " << i;
    }
    // What the runs wrote needs a FLUSH of its own.
    EXPECT_EQ(volume->Flush(), 0);
    EXPECT_EQ(unit.Flushes(), flushes + 1);

    // A run past the medium's end sends nothing.
    const std::vector<uint8_t> other(kSectorSize * 2, 0xC3);
    const std::vector<Fs::SSectorRun> pastTheEnd = {{5, 1, other.data()}, {kSectors - 1, 2, other.data()}};
    EXPECT_EQ(volume->WriteRuns(pastTheEnd), EINVAL);
    EXPECT_EQ(unit.Sectors(5, 1), std::vector<uint8_t>(contents[0].size(), 0));

    // Two runs fail, the first (in order) for a medium error, the second as
    // write-protected: the first failure is answered, whichever ended first.
    unit.FailWritesAt(600, 0x03);
    unit.FailWritesAt(700, 0x07);
    const std::vector<Fs::SSectorRun> failing = {{600, 1, other.data()}, {700, 1, other.data()}};
    EXPECT_EQ(volume->WriteRuns(failing), EIO);
    const std::vector<Fs::SSectorRun> protectedRun = {{5, 1, other.data()}, {700, 1, other.data()}};
    EXPECT_EQ(volume->WriteRuns(protectedRun), EROFS);
}

} // namespace
} // namespace Qvt::DriveView
