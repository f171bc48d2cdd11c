// No exception leaves the core library: an export whose body uses the
// standard library runs it through AnswerPair, which turns running out of
// memory into -99998 and anything else into -99910.
#pragma once

#include <new>

#include "Base/ErrorState.h"
#include "Base/QvtAssert.h"

namespace Qvt::Core {

// Fills *error with what `body` answers and returns `error`.
template <typename Body>
CErrorState* AnswerPair(CErrorState* error, Body body) noexcept
{
    QVT_ASSERT(error != nullptr);
    try {
        *error = body();
    } catch (const std::bad_alloc&) {
        error->SetError(eQvtError_OutOfMemory);
    } catch (...) {
        error->SetError(eQvtError_Unknown);
    }
    return error;
}

} // namespace Qvt::Core
