// What the service does and why a step failed, in the background programs'
// log (the journal or <state root>/log/): the error pair with its text.
#pragma once

#include "Base/ErrorState.h"

namespace Qvt {

void LogServiceAction(const char* what);
// "<what> failed: <code> <text>, system error <n>".
void LogServiceFailure(const char* what, const CErrorState& error);

} // namespace Qvt
