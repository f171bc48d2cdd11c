#include "QvtDriver/QvtDriverNT/AspiFacade.h"

namespace Qvt {

CErrorState CQvtAspiLayer::EjectUnitMedium(CQvtLogicalUnit*)
{
    return CErrorState(eQvtError_FeatureUnavailable);
}

CErrorState CQvtAspiLayer::GetUnitDriveLetter(CQvtLogicalUnit*, uint8_t& letter)
{
    letter = 0;
    return CErrorState(eQvtError_FeatureUnavailable);
}

} // namespace Qvt
