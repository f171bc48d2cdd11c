// A console that a process test starts: this test program run again, on the
// test's state root, as the test "ConsoleHelper.RunsAConsole" (which each
// program linking ConsoleHelper.cpp carries). It reports on its standard
// output, one line each:
//   "console ready <window>"     once its form exists
//   "console restore"            each wake-up its window gets
//   "console skins <id> ..."     the skin ids of its skin forms, sorted, when they change
//   "console checked <id>"       the tag of its checked skin entry, when it changes
//   "console notice <w> <l>"     each registered message its window gets (decimal)
//   "console exit <code>"        when it ends
// and takes on its standard input "hold <ms>" (its user-interface thread
// sleeps), "skin <id>" (a click on that skin entry) and "close".
#pragma once

#include <memory>
#include <string>

#include "Base/Win32Types.h"
#include "QvtMainUI/tests/ChildProcess.h"

namespace Qvt::test {

std::unique_ptr<CChildProcess> StartHelperConsole();
// Sends "close" and waits for the console's end with status 0.
void CloseHelperConsole(CChildProcess& console);
// Whether the console wrote `line` so far.
bool HasLine(CChildProcess& console, const std::string& line);
// The user's single-instance option.
void SetSingleInstance(Win32::DWORD on);

// The u32 at `offset` of the shared block as Python's mmap reads it from the
// mapping's file (its data follows the object file's header page), in
// decimal.
std::string SharedBlockFieldByPython(size_t offset);

} // namespace Qvt::test
