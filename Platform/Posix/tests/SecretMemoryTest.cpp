// Memory for secrets, seen through the process's own /proc: its pages are
// left out of core dumps and locked in memory, small and large blocks
// alike, and a block given back is wiped before it serves again.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Posix/SecretMemory.h"

namespace Qvt::Posix {
namespace {

// The VmFlags of the mapping that holds `address`, as /proc/self/smaps
// gives them ("rd wr mr mw me dd lo ...").
std::string VmFlagsOf(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        const size_t dash = line.find('-');
        if (dash != std::string::npos && dash < 17 && line.find(' ') > dash) {
            const uintptr_t start = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16);
            const uintptr_t end = std::strtoull(line.substr(dash + 1).c_str(), nullptr, 16);
            inside = start <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

// Whether this process may lock the pages of a few blocks. AddressSanitizer
// turns mlock into nothing, so its builds lock nothing.
bool MayLockMemory()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#endif
#endif
    rlimit limit{};
    return ::geteuid() == 0 || (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur >= (1u << 20));
}

TEST(SecretMemoryTest, BlocksLieOnLockedPagesThatCoreDumpsLeaveOut)
{
    for (const size_t size : {size_t{1}, size_t{48}, size_t{4096}, size_t{20000}}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<uint8_t*>(AllocateSecretBlock(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        std::memset(block, 0x5A, size);
        const std::string flags = VmFlagsOf(block);
        EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
        if (MayLockMemory()) {
            EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
        }
        FreeSecretBlock(block, size);
    }
}

TEST(SecretMemoryTest, ABlockGivenBackIsWipedBeforeItServesAgain)
{
    constexpr size_t kSize = 100;
    auto* block = static_cast<uint8_t*>(AllocateSecretBlock(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAB, kSize);
    FreeSecretBlock(block, kSize);
    auto* again = static_cast<uint8_t*>(AllocateSecretBlock(kSize));
    ASSERT_EQ(again, block) << "a block of its size class serves again";
    for (size_t i = 0; i < kSize; ++i)
        ASSERT_EQ(again[i], 0) << "at " << i;
    FreeSecretBlock(again, kSize);
}

} // namespace
} // namespace Qvt::Posix
