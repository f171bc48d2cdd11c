// Prints where this program finds the help file, for the help tests, which
// run a copy of it from a folder of their own.
#include <cstdio>

#include "QvtCoreDLL/Help/Help.h"

int main()
{
    std::printf("%s\n", Qvt::Core::GetHelpFilePath().c_str());
    return 0;
}
