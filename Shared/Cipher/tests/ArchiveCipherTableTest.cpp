// The archive builder's and extractor's build of the cipher framework
// registers AES with ECB and CFB only.
#include <gtest/gtest.h>

#include "Shared/Cipher/CipherContext.h"
#include "Shared/Cipher/CipherFactory.h"

namespace Qvt {
namespace {

// Each test gets the factory singleton freshly created, with creation required to succeed, and
// destroyed afterwards, so no registration outlives a test.
class ArchiveCipherTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError()); }
    void TearDown() override { CCipherFactory::DestroyInstance(); }
};

TEST_F(ArchiveCipherTable, RegistersOnlyAESWithECBAndCFB)
{
    const CCipherFactory& factory = *CCipherFactory::Instance();
    // Exactly one cipher and two modes are registered, in the order ECB then CFB. Asking for
    // cipher index 1 must fail rather than return an entry.
    ASSERT_EQ(factory.GetCipherCount(), 1u);
    CCipherFactory::CipherInfo cipher{};
    ASSERT_TRUE(factory.GetCipherInfo(0, &cipher));
    EXPECT_EQ(cipher.id, AES_ALGORITHM);
    EXPECT_STREQ(cipher.name, "AES");
    EXPECT_FALSE(factory.GetCipherInfo(1, &cipher));

    ASSERT_EQ(factory.GetModeCount(), 2u);
    CCipherFactory::CipherModeInfo mode{};
    ASSERT_TRUE(factory.GetModeInfo(0, &mode));
    EXPECT_EQ(mode.id, ECB_MODE);
    ASSERT_TRUE(factory.GetModeInfo(1, &mode));
    EXPECT_EQ(mode.id, CFB_MODE);
    EXPECT_STREQ(mode.name, "CFB");
}

TEST_F(ArchiveCipherTable, OtherCiphersAndModesAreUnsupported)
{
    // Each pair has an unregistered cipher or an unregistered mode, including the null cipher with
    // the registered ECB. The AES/CFB context after the loop succeeds, so the check is per pair.
    for (auto [cipherId, modeId] : {std::pair{NO_ALGORITHM, ECB_MODE}, {TWOFISH_ALGORITHM, CFB_MODE},
                                    {AES_ALGORITHM, CBC_MODE}, {AES_ALGORITHM, OFB_MODE}}) {
        CCipherContext context(cipherId, modeId);
        EXPECT_EQ(context.ErrorCode(), eQvtError_CipherUnsupported) << cipherId << " " << modeId;
    }
    CCipherContext context(AES_ALGORITHM, CFB_MODE);
    EXPECT_TRUE(context.IsntError());
}

} // namespace
} // namespace Qvt
