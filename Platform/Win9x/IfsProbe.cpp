// A file-system call of any program's, for tests of a hook: the request goes
// down the hook chain to a bottom that notes what reached it and answers 0.
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/Win9xHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

constexpr uint32_t kProbeFunction = 0xFFFF;

// What the bottom received; guarded by the ring-0 lock.
IOREQ gReceived;
bool gReached = false;

int NoteRequest(pioreq request)
{
    gReceived = *request;
    gReached = true;
    return 0;
}

} // namespace

namespace Host {

bool SendFileSystemCall(int function, int drive, IOREQ& request, IOREQ& received)
{
    RequireRing0("SendFileSystemCall");
    detail::SFileRequest sent(EFileInterface::Ring0, kProbeFunction);
    sent.ir = request;
    gReached = false;
    detail::PassDown(&NoteRequest, function, drive, sent);
    request = sent.ir;
    received = gReceived;
    return gReached;
}

} // namespace Host
} // namespace W9x
