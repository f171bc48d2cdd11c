// The process-wide objects of the message stand-in (the window table and the
// hub) and their generation. A child made by fork starts with new ones: its
// parent's windows, endpoints and hub thread are not its own, and what the
// parent's threads left behind in the child is kept but never used.
#pragma once

#include <cstdint>
#include <memory>

namespace Qvt::Messages {

class CWindowTable;
class CMessageHub;

// Changes in a child after each fork.
uint32_t ProcessGeneration();

CWindowTable& ProcessWindowTable();
CMessageHub& ProcessHub();

// Keeps an object of an earlier generation alive and unused for the rest of
// the process, so that nothing of the parent's is closed or removed.
void Abandon(std::shared_ptr<void> object);

} // namespace Qvt::Messages
