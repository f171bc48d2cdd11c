/*
 * Adapts the key library to the pages' interface: each override builds a CHalvornKeyLibrary over
 * the caller's holder for just that call and returns its error state unchanged.
 * HalvornPkiPageAccess hands every caller the same instance.
 */
#include "QvtCoreDLL/Wizard/PkiPageAccess.h"

#include "Shared/Image/HalvornKeyLibrary.h"

namespace Qvt {
namespace {

class CHalvornPkiPageAccess final : public IPkiPageAccess {
public:
    CErrorState GetKeySizeLimit(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t& limit) override
    {
        // The other two sizes are not used; one word takes both.
        uint32_t unused = 0;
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
        // The selectors' three fields go to the library in order: first, second, third.
        return CHalvornKeyLibrary(helper).EnumKeys(infos, count, selectors.first, selectors.second, selectors.third);
    }
};

} // namespace

IPkiPageAccess& HalvornPkiPageAccess()
{
    // Built once, on the first call; C++ guarantees that concurrent first calls still construct it
    // only once.
    static CHalvornPkiPageAccess access;
    return access;
}

} // namespace Qvt
