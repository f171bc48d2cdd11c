// The program's entry: the facade first (its window answers from then on),
// then the single-instance check, which a second copy fails within 250 ms
// and ends there with 0, leaving the running service alone. The copy that
// holds the single-instance mutex publishes its window, starts the bridge
// from logind's sleep and shutdown signals to the windows' notices, and
// runs the service application (or installs or removes the unit) until the
// service ends. The mutex is never released: the process holds it to its
// end.
#pragma once

#include <string>
#include <vector>

#include "QvtServiceNT/QvtServiceSeams.h"

namespace Qvt {

// `arguments` follow the program's name. Answers the exit status: 0, or 1
// when installing or removing the unit failed (also when another copy runs
// and would be left with a unit it did not expect).
int QvtServiceEntry(const std::vector<std::string>& arguments, SQvtServiceSeams seams);

} // namespace Qvt
