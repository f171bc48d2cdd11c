// The test machine's Windows 9x option (Nt::test::Machine): the driver's
// entry and unload run holding the ring-0 lock; after an unload or a failed
// load nothing of the stand-in's may be left; the machine's end puts the
// stand-in back to its start.
#pragma once

#include "Platform/Kernel/tests/Machine.h"

namespace W9x::test {

Nt::test::MachinePlatform* Win9x();

} // namespace W9x::test
