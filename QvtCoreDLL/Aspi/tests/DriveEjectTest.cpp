// Ejecting a drive by letter over scripted devices: on the NT family a
// volume whose lock, dismount, eject and unlock answer as a case says; on
// Windows 9x a VWIN32 service whose DOS-IOCTL calls answer scripted carry
// and EAX values.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Win32/DeviceRegistry.h"
#include "Platform/Win32/ShareAccess.h"
#include "Platform/Win32/VersionApi.h"
#include "QvtCoreDLL/Aspi/DriveEject.h"
#include "QvtCoreDLL/Aspi/UserPointers.h"

namespace Qvt {
namespace {

using Win32::DWORD;
using Calls = std::vector<DWORD>;

// A volume whose controls fail with the error a case gives them.
class CScriptedVolume final : public Win32::CKernelObject {
public:
    // The volume writes its log into the fixture's vector by reference, so the fixture must
    // outlive every volume it serves.
    CScriptedVolume(std::map<DWORD, DWORD> failures, Calls& calls) : mFailures(std::move(failures)), mCalls(calls) {}

    // Every code is logged before the script is consulted, so a step that fails still shows in the
    // call list. Codes with no entry in the failure map succeed.
    Win32::BOOL Control(DWORD code, Win32::LPVOID, DWORD, Win32::LPVOID, DWORD, Win32::LPDWORD returned) override
    {
        mCalls.push_back(code);
        *returned = 0;
        // A code fails the same way each time it is sent, because the map entry is never removed.
        if (const auto failure = mFailures.find(code); failure != mFailures.end()) {
            Win32::SetLastError(failure->second);
            return Win32::FALSE;
        }
        return Win32::TRUE;
    }

private:
    std::map<DWORD, DWORD> mFailures;
    Calls& mCalls;
};

// These four controls, in this order, are the whole sequence of a clean eject in the first case.
constexpr DWORD kLock = FSCTL_LOCK_VOLUME;
constexpr DWORD kDismount = FSCTL_DISMOUNT_VOLUME;
constexpr DWORD kEject = IOCTL_STORAGE_EJECT_MEDIA;
constexpr DWORD kUnlock = FSCTL_UNLOCK_VOLUME;

class DriveEjectNT : public ::testing::Test {
protected:
    void Serve(const char* path, std::map<DWORD, DWORD> failures)
    {
        mPath = path;
        // The failure map is captured by copy, so it outlives this call. The factory also records
        // the access and share modes the opener asked for, and it builds a new volume on each
        // open.
        Win32::RegisterDevice(path, [this, failures](DWORD access, DWORD share) {
            mAccess = access;
            mShare = share;
            return std::make_shared<CScriptedVolume>(failures, mCalls);
        });
    }
    void TearDown() override
    {
        // mPath is empty when a test never called Serve, so there is nothing to withdraw.
        if (!mPath.empty())
            Win32::WithdrawDevice(mPath);
    }

    std::string mPath;
    Calls mCalls;
    DWORD mAccess = 0, mShare = 0;
};

TEST_F(DriveEjectNT, EachStepAnswersAsTheCaseSays)
{
    constexpr DWORD kBusy = Win32::ERROR_ACCESS_DENIED;
    constexpr DWORD kGone = Win32::ERROR_NOT_READY;
    struct Case {
        const char* name;
        std::map<DWORD, DWORD> failures;
        bool force;
        CErrorState result;
        Calls calls;
    };
    // The cases expect the following. Without force, a refused lock stops at once. With force, the
    // steps go on past the lock but no unlock follows. A refused dismount still unlocks before
    // failing. A refused eject is excused only when forced. A refused unlock fails even when
    // forced.
    const Case cases[] = {
        {"clean eject", {}, false, {}, {kLock, kDismount, kEject, kUnlock}},
        {"volume in use", {{kLock, kBusy}}, false, CErrorState(eQvtError_EjectFailed, kBusy), {kLock}},
        {"volume in use, forced", {{kLock, kBusy}}, true, {}, {kLock, kDismount, kEject}},
        {"dismount refused", {{kDismount, kBusy}}, false, CErrorState(eQvtError_EjectFailed, kBusy),
         {kLock, kDismount, kUnlock}},
        {"eject refused, forced", {{kEject, kGone}}, true, {}, {kLock, kDismount, kEject, kUnlock}},
        {"eject refused", {{kEject, kGone}}, false, CErrorState(eQvtError_EjectFailed, kGone),
         {kLock, kDismount, kEject, kUnlock}},
        {"unlock refused after the eject", {{kUnlock, kGone}}, false, CErrorState(eQvtError_EjectFailed, kGone),
         {kLock, kDismount, kEject, kUnlock}},
        {"unlock refused, forced", {{kUnlock, kGone}}, true, CErrorState(eQvtError_EjectFailed, kGone),
         {kLock, kDismount, kEject, kUnlock}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log spans the whole loop, so each case starts it empty.
        mCalls.clear();
        Serve("\\\\.\\G:", c.failures);
        // The letter 'G' must reach the device registered as "\\\\.\\G:".
        EXPECT_EQ(QvtEjectDrive('G', c.force), c.result);
        EXPECT_EQ(mCalls, c.calls);
        // Every case, failing or not, expects the volume to be opened for read and write with read
        // and write sharing.
        EXPECT_EQ(mAccess, Win32::GENERIC_READ | Win32::GENERIC_WRITE);
        EXPECT_EQ(mShare, Win32::FILE_SHARE_READ | Win32::FILE_SHARE_WRITE);
    }
}

TEST_F(DriveEjectNT, ALetterWithoutVolumeFails)
{
    Serve("\\\\.\\G:", {});
    // No device is registered for 'H', so opening it fails and a system error is expected in the
    // result.
    const CErrorState noVolume = QvtEjectDrive('H', true);
    EXPECT_EQ(noVolume.ErrorCode(), eQvtError_EjectFailed);
    EXPECT_NE(noVolume.SystemError(), 0u);
    // '@' and '[' sit just before 'A' and just after 'Z' in ASCII, so they test both edges of the
    // letter range.
    for (char letter : {'1', '@', '[', '\0'}) {
        const CErrorState notALetter = QvtEjectDrive(letter, true);
        EXPECT_EQ(notALetter.ErrorCode(), eQvtError_EjectFailed);
        EXPECT_NE(notALetter.SystemError(), 0u);
    }
    // None of these calls may reach the G: volume, not even with force.
    EXPECT_TRUE(mCalls.empty());
}

// One VWIN32 call as the service saw it.
struct DosCall {
    uint32_t ecx, ebx;
    // Equality is used by EXPECT_EQ on whole call vectors.
    uint8_t operation; // of the medium-lock parameter block, else 0
    bool operator==(const DosCall&) const = default;
};

// Hex output makes a mismatched call list readable in gtest's failure message.
std::ostream& operator<<(std::ostream& out, const DosCall& call)
{
    return out << std::hex << "{" << call.ecx << "," << call.ebx << "," << int(call.operation) << "}";
}

// Answers a call: sets EAX and answers whether the carry is set.
using DosScript = std::function<bool(uint32_t ecx, QvtMediumLockParams* params, uint32_t& eax)>;

// Besides answering, the service checks the shape of every request. The same register block must
// serve as input and output, EAX must be 0x440D, and only ECX 0x0848 may carry a parameter block
// in EDX.
class CScriptedVwin32 final : public Win32::CKernelObject {
public:
    CScriptedVwin32(DosScript script, std::vector<DosCall>& calls) : mScript(std::move(script)), mCalls(calls) {}

    Win32::BOOL Control(DWORD code, Win32::LPVOID in, DWORD inSize, Win32::LPVOID out, DWORD outSize,
                        Win32::LPDWORD returned) override
    {
        EXPECT_EQ(code, VWIN32_DIOC_DOS_IOCTL);
        EXPECT_EQ(inSize, sizeof(DIOC_REGISTERS));
        EXPECT_EQ(outSize, sizeof(DIOC_REGISTERS));
        auto* registers = static_cast<DIOC_REGISTERS*>(in);
        EXPECT_EQ(registers, out);
        EXPECT_EQ(registers->reg_EAX, 0x440Du);
        QvtMediumLockParams* params = nullptr;
        if (registers->reg_ECX == 0x0848) {
            void* data = nullptr;
            uint32_t length = 0;
            // EDX holds a user pointer. It must resolve to a block of exactly 2 bytes, from which
            // the operation and the lock count are read.
            EXPECT_TRUE(ResolveUserPointer(registers->reg_EDX, data, length));
            EXPECT_EQ(length, 2u);
            params = static_cast<QvtMediumLockParams*>(data);
        } else {
            EXPECT_EQ(registers->reg_EDX, 0u);
        }
        // Calls without a parameter block record operation 0, which matches the zero in the lock,
        // eject and unlock constants of the test.
        mCalls.push_back({registers->reg_ECX, registers->reg_EBX, params ? params->operation : uint8_t{0}});
        uint32_t eax = 0;
        const bool carry = mScript(registers->reg_ECX, params, eax);
        registers->reg_EAX = eax;
        // The flags are overwritten as a whole, so carry is the only flag the ejector can see.
        registers->reg_Flags = carry ? kCarryFlag : 0;
        *returned = sizeof(DIOC_REGISTERS);
        // The control itself always succeeds, so any failure reaches the ejector only through
        // carry and EAX.
        return Win32::TRUE;
    }

private:
    DosScript mScript;
    std::vector<DosCall>& mCalls;
};

class DriveEject9x : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reporting Windows 4.10 of the 9x platform sends QvtEjectDrive down the VWIN32 path
        // instead of the volume controls.
        Win32::OSVERSIONINFOA win98{};
        win98.dwPlatformId = Win32::VER_PLATFORM_WIN32_WINDOWS;
        win98.dwMajorVersion = 4;
        win98.dwMinorVersion = 10;
        Win32::SetWindowsVersionForTesting(&win98);
    }
    void TearDown() override
    {
        Win32::WithdrawDevice(kVwin32DevicePath);
        Win32::SetWindowsVersionForTesting(nullptr);
    }
    void Serve(DosScript script)
    {
        // The access and share modes are ignored, because the 9x cases do not check them.
        Win32::RegisterDevice(kVwin32DevicePath, [this, script](DWORD, DWORD) {
            return std::make_shared<CScriptedVwin32>(script, mCalls);
        });
    }

    std::vector<DosCall> mCalls;
};

// A drive whose medium holds `locks` locks and whose calls in `failing`
// answer carry with EAX `failEax`.
DosScript Drive(uint8_t locks, std::vector<uint32_t> failing = {}, uint32_t failEax = 0x05)
{
    // The counter is shared by every copy of the lambda, so it persists from one call to the next.
    // Each call of Drive starts its own counter.
    auto remaining = std::make_shared<uint8_t>(locks);
    return [=](uint32_t ecx, QvtMediumLockParams* params, uint32_t& eax) {
        // A failing call answers carry before it touches the parameter block.
        if (std::find(failing.begin(), failing.end(), ecx) != failing.end()) {
            eax = failEax;
            return true;
        }
        // Example with Drive(2): the status reports 2, the first medium unlock reports 1 and the
        // second reports 0. The "two medium locks" case expects exactly those two unlocks before
        // the eject.
        if (params != nullptr && params->operation == 2)
            params->lockCount = *remaining;
        if (params != nullptr && params->operation == 1)
            params->lockCount = --*remaining;
        return false;
    };
}

TEST_F(DriveEject9x, ScriptedDrivesAnswerAsTheCaseSays)
{
    constexpr uint8_t E = 5;
    // EBX is 5 both for 'E' and for 'e', as the first two cases show.
    const DosCall lock{0x484A, E, 0}, lockOld{0x084A, E, 0}, status{0x0848, E, 2}, unlockMedium{0x0848, E, 1},
        eject{0x0849, E, 0}, unlock{0x486A, E, 0}, unlockOld{0x086A, E, 0};
    struct Case {
        const char* name;
        DosScript script;
        char letter;
        bool ok;
        std::vector<DosCall> calls;
    };
    // The lock call falls back to the older lock call, and the unlock call to the older unlock
    // call. A status refusal like "not locked" or "not supported" is passed over, while any other
    // refusal unlocks the volume and fails. A failed eject still unlocks.
    const Case cases[] = {
        {"unlocked medium", Drive(0), 'E', true, {lock, status, eject, unlock}},
        {"lower-case letter", Drive(0), 'e', true, {lock, status, eject, unlock}},
        {"two medium locks", Drive(2), 'E', true, {lock, status, unlockMedium, unlockMedium, eject, unlock}},
        {"older lock call", Drive(0, {0x484A}), 'E', true, {lock, lockOld, status, eject, unlock}},
        {"no lock at all", Drive(0, {0x484A, 0x084A}), 'E', false, {lock, lockOld}},
        {"status: not locked", Drive(0, {0x0848}, 0xB0), 'E', true, {lock, status, eject, unlock}},
        {"status: not supported", Drive(0, {0x0848}, 0x01), 'E', true, {lock, status, eject, unlock}},
        {"status fails", Drive(0, {0x0848}, 0x05), 'E', false, {lock, status, unlock}},
        {"eject fails", Drive(0, {0x0849}), 'E', false, {lock, status, eject, unlock}},
        {"older unlock call", Drive(0, {0x486A}), 'E', true, {lock, status, eject, unlock, unlockOld}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mCalls.clear();
        Serve(c.script);
        // A failure on 9x carries no system error, only eQvtError_EjectFailed.
        EXPECT_EQ(QvtEjectDrive(c.letter, false), c.ok ? CErrorState() : CErrorState(eQvtError_EjectFailed));
        EXPECT_EQ(mCalls, c.calls);
    }
}

// The status reports 3 medium locks. The second medium unlock fails, so a third must never be
// tried.
TEST_F(DriveEject9x, AMediumUnlockThatFailsStopsTheUnlocking)
{
    int unlocks = 0;
    Serve([&](uint32_t, QvtMediumLockParams* params, uint32_t& eax) {
        if (params != nullptr && params->operation == 2)
            params->lockCount = 3;
        if (params != nullptr && params->operation == 1 && ++unlocks == 2) {
            eax = 0x05;
            return true;
        }
        return false;
    });
    EXPECT_EQ(QvtEjectDrive('D', false), CErrorState(eQvtError_EjectFailed));
    EXPECT_EQ(unlocks, 2);
    ASSERT_FALSE(mCalls.empty());
    // After the failure, the volume lock must still be released, so the last call is the unlock.
    EXPECT_EQ(mCalls.back().ecx, 0x486Au);
}

TEST_F(DriveEject9x, WithoutTheServiceTheEjectFails)
{
    // The service is not registered yet here. Once it is registered, '?' is refused before any
    // call reaches it.
    EXPECT_EQ(QvtEjectDrive('E', true), CErrorState(eQvtError_EjectFailed));
    Serve(Drive(0));
    EXPECT_EQ(QvtEjectDrive('?', true), CErrorState(eQvtError_EjectFailed));
    EXPECT_TRUE(mCalls.empty());
}

} // namespace
} // namespace Qvt
