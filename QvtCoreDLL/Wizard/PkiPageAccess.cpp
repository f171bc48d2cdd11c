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
};

} // namespace

IPkiPageAccess& HalvornPkiPageAccess()
{
    static CHalvornPkiPageAccess access;
    return access;
}

} // namespace Qvt
