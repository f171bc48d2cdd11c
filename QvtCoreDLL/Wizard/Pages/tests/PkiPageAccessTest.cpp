// The cipher page's key-size query on the real public-key library over the
// SoftHSM2 tokens, on a library that lacks the entry point, and on none:
// the limit is the key's modulus bytes less 42, and a failed query lists no
// cipher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "External/Halvorn/tests/TokenFixture.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "QvtCoreDLL/Wizard/Pages/tests/ProtectionPagesTesting.h"
#include "Shared/Cipher/CipherFactory.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

using Halvorn::test::WindowsPath;

TEST(PkiPageAccess, TheLimitComesFromTheKeyOrTheQueryFails)
{
    ASSERT_TRUE(CCipherFactory::CreateInstance().IsntError());
    const Halvorn::test::CTokenFixture tokens;
    const std::vector<int32_t> allCiphers{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const CErrorState missingEntry(-99500, static_cast<uint32_t>(kHalvornMissingEntry));
    const struct {
        const char* name;
        std::string library;
        std::vector<uint8_t> key;
        CErrorState result;
        uint32_t limit;
        int searches; // the callback's, for both queries
    } cases[] = {
        {"Key A, RSA 2048", WindowsPath(HALVORN_LIBRARY), Halvorn::test::KeyA(), {}, 2048 / 8 - 42, 1},
        {"Key B, RSA 1024", WindowsPath(HALVORN_LIBRARY), Halvorn::test::KeyB(), {}, 1024 / 8 - 42, 1},
        {"a key on no token", WindowsPath(HALVORN_LIBRARY), Halvorn::test::KeyId("99"),
         CErrorState(-99500, static_cast<uint32_t>(-499972)), 0, 1},
        {"a library without the entry point", WindowsPath(HALVORN_STUB), Halvorn::test::KeyA(), missingEntry, 0, 1},
        // No session can be opened, so each query searches again.
        {"no library", "Z:\\nowhere\\Halvorn.dll", Halvorn::test::KeyA(), missingEntry, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Halvorn::test::CSoftHsmCallback callback;
        CDynHalvornHelper holder;
        holder.SetLibraryPath(c.library);
        holder.SetCallback(&callback);

        std::vector<uint8_t> keyIds = c.key;
        keyIds.resize(64, 0);
        uint32_t limit = 0;
        EXPECT_EQ(HalvornPkiPageAccess().GetKeySizeLimit(holder, keyIds.data(), limit), c.result);
        if (c.result.IsntError()) {
            EXPECT_EQ(limit, c.limit);
        }

        // The cipher page over the same holder, which keeps its session.
        test::CScriptedPage first("设置文件硬盘参数");
        test::CFakeWizardServices fakes;
        test::CHeadlessCipherParamsPage page(fakes.services, HalvornPkiPageAccess());
        test::CScriptedPage last("输入密码");
        WizardContext context;
        context.contextType = FILE_DISK_IMAGE_CONTEXT;
        context.wizardPages = {&first, &page, &last};
        context.wizardPageCount = 3;
        context.trueIfUsePubKey = true;
        context.pkiHelper = &holder;
        std::copy(c.key.begin(), c.key.end(), context.publicKeyId.begin());
        test::CWizardHarness harness;
        harness.Run(context, [&] {
            first.NextPage();
            EXPECT_EQ(page.choiceBox.Ids(), c.result.IsntError() ? allCiphers : std::vector<int32_t>{});
            first.CancelWizard();
        });
        EXPECT_EQ(callback.searches, c.searches);
    }
}

} // namespace
} // namespace Qvt
