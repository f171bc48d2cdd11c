// The three operations every driver singleton and every inner object of a
// façade has: destruction, Initialize after a clean construction, and
// Uninitialize before destruction. Construction keeps its outcome in the
// error pair; all of them come from non-paged pool (CHeapObject).
#pragma once

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

namespace Qvt {

class CQvtDriverComponent : public CErrorState, public CHeapObject {
public:
    virtual ~CQvtDriverComponent() = default;
    virtual CErrorState Initialize() { return {}; }
    virtual void Uninitialize() {}

protected:
    CQvtDriverComponent() = default;
    CQvtDriverComponent(const CQvtDriverComponent&) = delete;
    CQvtDriverComponent& operator=(const CQvtDriverComponent&) = delete;
};

} // namespace Qvt
