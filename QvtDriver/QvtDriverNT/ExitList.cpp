/*
 * Keeps exit callbacks on a singly linked stack: each registration pushes a heap node at the head,
 * so RunExitList pops and calls them newest first.
 */
#include "QvtDriver/QvtDriverNT/ExitList.h"

#include "Base/QvtMemory.h"

namespace Qvt {
namespace {

struct SExitNode : CHeapObject {
    ExitCallback callback;
    SExitNode* next;
};

SExitNode* gExitList = nullptr;

} // namespace

int RegisterExitCallback(ExitCallback callback)
{
    SExitNode* node = new SExitNode;
    if (node == nullptr)
        return 0;
    node->callback = callback;
    node->next = gExitList;
    gExitList = node;
    return 1;
}

void RunExitList()
{
    while (SExitNode* node = gExitList) {
        // Unlinking before the call keeps the list consistent while the callback runs.
        gExitList = node->next;
        node->callback();
        delete node;
    }
}

} // namespace Qvt
