// QvtFsStub: the self-extracting program, shipped as "QvtFsStub.SFX"; an
// archive appended to a copy of it is extracted when the copy runs.
#include "QvtFsStub/StubProgram.h"

int main(int argc, char** argv)
{
    return Qvt::RunStubProgram(argc, argv);
}
