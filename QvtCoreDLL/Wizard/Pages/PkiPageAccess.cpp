/*
 * Binds the page-access interface to the key library. Each method wraps the caller's holder in a
 * temporary CHalvornKeyLibrary and forwards to it, except AnswerText, which calls the binding's
 * error-text entry point directly. The class keeps no state of its own, so HalvornPkiPageAccess
 * hands out one function-local instance built on first use.
 */
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"

#include "Shared/Image/HalvornKeyLibrary.h"
#include "Shared/include/Halvorn/DynHalvornHelper.h"

namespace Qvt {
namespace {

class CHalvornPkiPageAccess final : public IPkiPageAccess {
public:
    CErrorState GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t& limit) override
    {
        // The other two sizes are not used; one word takes both.
        uint32_t unused = 0;
        // Both unwanted sizes are written into the same local, which is then discarded.
        return CHalvornKeyLibrary(helper).GetKeySizes(keyIds, limit, unused, unused);
    }

    CErrorState QuerySessionRefresh(CDynHalvornHelper& helper, bool& refresh) override
    {
        return CHalvornKeyLibrary(helper).QuerySessionRefresh(refresh);
    }

    CErrorState RefreshSession(CDynHalvornHelper& helper) override
    {
        return CHalvornKeyLibrary(helper).RefreshSession();
    }

    CErrorState EnumKeys(CDynHalvornHelper& helper, SPubKeyInfo* infos, uint32_t& count,
                         SKeySelectors selectors) override
    {
        return CHalvornKeyLibrary(helper).EnumKeys(infos, count, selectors.first, selectors.second, selectors.third);
    }

    std::string AnswerText(CDynHalvornHelper& helper, int32_t answer) override
    {
        char text[256] = {};
        CDynHalvorn* binding = helper.GetBinding();
        // Returns an empty string when there is no binding or the library does not answer OK.
        if (binding == nullptr ||
            CDynHalvorn::Call(binding->HalvornGetErrorText, answer, text, static_cast<uint32_t>(sizeof text)) !=
                kHalvornOk)
            return {};
        // Terminates the text even if the library filled all 256 bytes.
        text[sizeof text - 1] = '\0';
        return text;
    }
};

} // namespace

IPkiPageAccess& HalvornPkiPageAccess()
{
    static CHalvornPkiPageAccess access;
    return access;
}

} // namespace Qvt
