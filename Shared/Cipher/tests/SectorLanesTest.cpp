// Runs of sectors encrypted side by side give the bytes of one sector at a
// time: every count of sectors around the eight that go together, in place
// and not, with the AES instructions and on the table path, for every block
// cipher and mode (those without side-by-side chains take the single road).
#include <gtest/gtest.h>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/NativeCryptoModule/CpuFeatures.h"
#include "Shared/Cipher/tests/CipherTestSupport.h"

namespace Qvt::test {
namespace {

constexpr uint32_t kSector = CIPHER_BLOCK_SIZE;
constexpr uint32_t kCounts[] = {2, 3, 7, 8, 9, 15, 16, 17, 64, 65};

using SectorLanes = CipherFactoryTest;

TEST_F(SectorLanes, GiveTheBytesOfOneSectorAtATime)
{
    for (const uint32_t allowed : {~0u, 0u}) {
        // The AES object takes its road when it is made.
        const NativeCrypto::CCpuFeatureLimit limit(allowed);
        for (const int32_t cipherId : kBlockCipherIds) {
            for (const int32_t modeId : kModeIds) {
                SCOPED_TRACE(testing::Message() << "features " << allowed << " cipher " << cipherId << " mode "
                                                << modeId);
                CCipherContext context;
                const Bytes key = RandomBytes(128, 3 * cipherId + modeId);
                const Bytes iv = RandomBytes(16, 7 * cipherId + modeId);
                ASSERT_TRUE(context.Init(cipherId, modeId).IsntError());
                ASSERT_TRUE(context.AttachKey(key.data(), iv.data()).IsntError());
                for (const uint32_t count : kCounts) {
                    const uint64_t first = 0xFFFFFFFCull;
                    const Bytes plain = RandomBytes(size_t{count} * kSector, count);
                    Bytes single(plain.size());
                    for (uint32_t k = 0; k < count; ++k)
                        ASSERT_TRUE(context.EncryptSectors(first + k, kSector, single.data() + k * kSector,
                                                           plain.data() + k * kSector, 1)
                                        .IsntError());
                    Bytes together(plain.size());
                    ASSERT_TRUE(context.EncryptSectors(first, kSector, together.data(), plain.data(), count)
                                    .IsntError());
                    EXPECT_EQ(together, single) << count;
                    Bytes inPlace = plain;
                    ASSERT_TRUE(
                        context.EncryptSectors(first, kSector, inPlace.data(), inPlace.data(), count).IsntError());
                    EXPECT_EQ(inPlace, single) << count;
                    ASSERT_TRUE(
                        context.DecryptSectors(first, kSector, inPlace.data(), inPlace.data(), count).IsntError());
                    EXPECT_EQ(inPlace, plain) << count;
                }
            }
        }
    }
}

} // namespace
} // namespace Qvt::test
