// The system's log line of a failure a user met: what was being done, the
// file it was done to (its Linux path, as the user finds it), and why, in
// the code table's text and the system's reason, so that a message box that
// names no reason has one in the log (the journal, else log/ in the state
// root, once the program opened its log).
#pragma once

#include "Base/ErrorState.h"

namespace Qvt {

// `operation` in plain words ("mounting: data file"); `storedPath` in its
// Windows form (code page 936); a path with no Linux form is logged as it
// reads.
void LogFileFailure(const char* operation, const char* storedPath, const CErrorState& why);

} // namespace Qvt
