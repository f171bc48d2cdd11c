// QvtMainUI: the console program on the core library.
#include "QvtMainUI/ConsoleApplication.h"
#include "QvtMainUI/ConsoleCore.h"

int main(int argc, char** argv)
{
    Qvt::CConsoleCore core;
    return Qvt::WinMain(core, argc, argv);
}
