/*
 * Plugs the Windows 9x host into the test machine: driver entry and exit take and release the
 * ring-0 lock, while leftover checks and resets go to the host.
 */
#include "Platform/Win9x/tests/Win9xMachine.h"

#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xHost.h"

namespace W9x::test {
namespace {

class CWin9xPlatform final : public Nt::test::MachinePlatform {
public:
    void EnterDriver() override { EnterRing0(); }
    void LeaveDriver() override { LeaveRing0(); }
    std::string Leftovers() override { return Host::Leftovers(); }
    void Reset() override { Host::Reset(); }
};

} // namespace

Nt::test::MachinePlatform* Win9x()
{
    static CWin9xPlatform platform;
    return &platform;
}

} // namespace W9x::test
