// The Windows 9x build's buffer mapper, judged by the page locks it asked the
// VMM for, and the mount service's registry operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Kernel/UserMemory.h"
#include "Platform/Win9x/Vmm.h"
#include "QvtDriver/QvtDriver98/BufferMapper9x.h"
#include "QvtDriver/QvtDriver98/MountService9x.h"
#include "QvtDriver/QvtDriver98/tests/Driver98TestSupport.h"

namespace Qvt::test {
namespace {

using W9x::Host::SVmmCall;

// The page-count rule, as the pages the first and last byte lie in.
uint64_t PagesOf(uint64_t address, uint64_t length)
{
    // Counts the pages from the first byte's to the last byte's, so callers pass a nonzero length.
    // For 0x1FFF and 2 bytes, 0x2000 / 4096 = 2, minus 0x1FFF / 4096 = 1, plus 1 gives 2 pages.
    // For 0x10800 and 65537 bytes, the last byte 0x20800 gives 0x20 - 0x10 + 1 = 17 pages.
    return (address + length - 1) / 4096 - address / 4096 + 1;
}

class Mapper9xTest : public Driver98Test {
protected:
    void SetUp() override
    {
        Driver98Test::SetUp();
        // The 256 KiB block starts on a 64 KiB boundary. Every offset used below, up to 0x30000 +
        // 16, lies inside it. An offset's place within its page is the same as its place in the
        // block.
        mMemory.reset(static_cast<uint8_t*>(std::aligned_alloc(65536, 4 * 65536)));
        ASSERT_NE(mMemory, nullptr);
    }

    // Registers `length` bytes at `offset` of the test's memory with the
    // request; its user address.
    uint32_t Register(uint32_t offset, uint32_t length)
    {
        // The returned value is the token the tests pass as the user address and feed to PagesOf.
        // The block's own pointer is the address the mapper must map it to.
        return mBuffers.Register(mMemory.get() + offset, length);
    }

    // Keeps only the page lock and unlock calls, in the order they were made, and drops all other
    // VMM calls.
    static std::vector<SVmmCall> PageCalls()
    {
        std::vector<SVmmCall> calls;
        for (const SVmmCall& call : W9x::Host::VmmCalls()) {
            if (call.service == "_LinPageLock" || call.service == "_LinPageUnLock")
                calls.push_back(call);
        }
        // Clearing the log leaves each loop case, or each later check, with only the calls made
        // after this point.
        W9x::Host::ClearVmmCalls();
        return calls;
    }

    struct SFree {
        void operator()(uint8_t* memory) const { std::free(memory); }
    };
    // Memory from std::aligned_alloc has to go back through std::free, so the unique_ptr needs
    // this deleter.
    std::unique_ptr<uint8_t, SFree> mMemory;
    Nt::Host::CUserBufferTable mBuffers;
    CQvtBufferMapper9x mMapper;
};

TEST_F(Mapper9xTest, ABufferLocksThePagesItTouchesAndMapsOntoItself)
{
    struct SCase {
        const char* name;
        uint32_t offset;
        uint32_t length;
    };
    // Each case checks one page-count edge. A single byte counts one page, two bytes across a
    // boundary count two, and 4097 bytes from 0x5010 end at 0x6010, which is two pages.
    const SCase cases[] = {
        {"one byte, last of its page", 0x0FFF, 1},
        {"two bytes across a page boundary", 0x1FFF, 2},
        {"one whole page", 0x3000, 4096},
        {"4097 bytes off a boundary", 0x5010, 4097},
        {"sixteen pages and a bit", 0x10800, 16 * 4096 + 1},
    };
    Nt::Host::CUserBufferScope scope(&mBuffers);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t token = Register(c.offset, c.length);
        QvtLockHandle* handle = nullptr;
        uint8_t* mapped = nullptr;
        // The lock is asked for by the registered token in user mode. Success must yield both a
        // handle and the buffer's real address.
        ASSERT_EQ(mMapper.LockBuffer(Nt::UserAddress(token), c.length, Nt::UserMode, &handle, &mapped), CErrorState());
        EXPECT_EQ(mapped, mMemory.get() + c.offset);
        ASSERT_EQ(mMapper.UnlockBuffer(handle), CErrorState());

        const uint64_t pages = PagesOf(token, c.length);
        EXPECT_EQ(pages, CQvtBufferMapper9x::PagesTouched(token, c.length));
        const auto globalPage = reinterpret_cast<uintptr_t>(mapped) >> 12;
        // The lock is made on the user address's page, but the unlock is made on the mapped
        // address's page. Both use the same page count and the PAGEMAPGLOBAL flag.
        EXPECT_EQ(PageCalls(), (std::vector<SVmmCall>{{"_LinPageLock", token >> 12, pages, W9x::PAGEMAPGLOBAL},
                                                      {"_LinPageUnLock", globalPage, pages, W9x::PAGEMAPGLOBAL}}));
    }
}

TEST_F(Mapper9xTest, AnEmptyBufferLocksNothingAndABufferNotRegisteredFails)
{
    Nt::Host::CUserBufferScope scope(&mBuffers);
    const uint32_t token = Register(0x2000, 100);
    QvtLockHandle* handle = nullptr;
    uint8_t* mapped = nullptr;
    // A zero-length lock still succeeds and still gives a handle that must be unlocked. Neither
    // step reaches the VMM.
    ASSERT_EQ(mMapper.LockBuffer(Nt::UserAddress(token), 0, Nt::UserMode, &handle, &mapped), CErrorState());
    ASSERT_EQ(mMapper.UnlockBuffer(handle), CErrorState());
    EXPECT_TRUE(PageCalls().empty());

    // More pages than the buffer's, and memory no request registered.
    EXPECT_EQ(mMapper.LockBuffer(Nt::UserAddress(token), 5000, Nt::UserMode, &handle, &mapped),
              CErrorState(eQvtError_MemoryOperation));
    // The failed lock leaves no handle for the caller to unlock.
    EXPECT_EQ(handle, nullptr);
    // Offset 0x30000 lies inside the test's block but in no registered buffer, so even a
    // kernel-mode lock of it fails.
    EXPECT_EQ(mMapper.LockBuffer(mMemory.get() + 0x30000, 16, Nt::KernelMode, &handle, &mapped),
              CErrorState(eQvtError_MemoryOperation));
    // The buffer's own memory locks as well as its user address.
    ASSERT_EQ(mMapper.LockBuffer(mMemory.get() + 0x2000, 100, Nt::KernelMode, &handle, &mapped), CErrorState());
    EXPECT_EQ(mapped, mMemory.get() + 0x2000);
    EXPECT_EQ(mMapper.UnlockBuffer(handle), CErrorState());
}

TEST_F(Mapper9xTest, AFailedUnlockStillFreesTheRecord)
{
    Nt::Host::CUserBufferScope scope(&mBuffers);
    const uint32_t token = Register(0x1000, 3000);
    QvtLockHandle* handle = nullptr;
    uint8_t* mapped = nullptr;
    ASSERT_EQ(mMapper.LockBuffer(Nt::UserAddress(token), 3000, Nt::UserMode, &handle, &mapped), CErrorState());
    // Only the next unlock call fails; later VMM calls behave normally.
    W9x::Host::FailNextVmmCall("_LinPageUnLock");
    EXPECT_EQ(mMapper.UnlockBuffer(handle), CErrorState(eQvtError_MemoryOperation));
    // The fixture finds no record left; the pages are still locked.
    EXPECT_EQ(W9x::Host::Leftovers(), "1 page locks");
    // The direct unlock of the one locked page succeeds, which shows the failed UnlockBuffer left
    // the lock in place.
    EXPECT_NE(W9x::_LinPageUnLock(reinterpret_cast<uintptr_t>(mapped) >> 12, 1, W9x::PAGEMAPGLOBAL), 0u);
}

class Registry9xTest : public Driver98Test {};

TEST_F(Registry9xTest, AValueOfAUserKeyReadsBackAsTextAndAKeyIsDeleted)
{
    CQvtMountService9x service;
    const std::string path = "Software\\Velarquintos\\Test";
    // The values are written under HKEY_CURRENT_USER, and the service reads the same path from
    // there.
    ASSERT_TRUE(W9x::Host::SetRegistryText(W9x::HKEY_CURRENT_USER, path, "Short", "a value"));
    ASSERT_TRUE(W9x::Host::SetRegistryText(W9x::HKEY_CURRENT_USER, path, "Full", std::string(255, 'x')));
    ASSERT_TRUE(W9x::Host::SetRegistryText(W9x::HKEY_CURRENT_USER, path, "Long", std::string(300, 'y')));

    // The same CString is reused across reads; each successful read replaces its text.
    CString value;
    EXPECT_EQ(service.ReadRegistryValue(path.c_str(), "Short", value), CErrorState());
    EXPECT_STREQ(value.Text(), "a value");
    EXPECT_EQ(service.ReadRegistryValue(path.c_str(), "Full", value), CErrorState());
    EXPECT_EQ(std::string(value.Text()), std::string(255, 'x'));
    // A 255-character value reads back whole, while a 300-character one fails with a registry
    // error carrying the status 234.
    EXPECT_EQ(service.ReadRegistryValue(path.c_str(), "Long", value), CErrorState(eQvtError_RegistryOperation, 234));
    EXPECT_EQ(service.ReadRegistryValue("Software\\Velarquintos\\Missing", "Short", value),
              CErrorState(eQvtError_RegistryOperation, 2));

    EXPECT_EQ(service.DeleteRegistryKey(path.c_str()), CErrorState());
    EXPECT_FALSE(W9x::Host::RegistryKeyExists(W9x::HKEY_CURRENT_USER, path));
    // Deleting a key a second time fails, with the same status as a read of a missing key.
    EXPECT_EQ(service.DeleteRegistryKey(path.c_str()), CErrorState(eQvtError_RegistryOperation, 2));
}

} // namespace
} // namespace Qvt::test
