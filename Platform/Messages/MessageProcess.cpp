#include "Platform/Messages/MessageProcess.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Messages/MessageHub.h"
#include "Platform/Messages/WindowTable.h"

namespace Qvt::Messages {
namespace {

// Made once and never destroyed: the hub thread and the ends of other
// threads may still use them while the process exits.
struct ProcessObjects {
    std::atomic<uint32_t> generation{1};
    CWindowTable* windows = new CWindowTable;
    CMessageHub* hub = new CMessageHub;
    std::mutex abandonedLock;
    std::vector<std::shared_ptr<void>> abandoned;
    std::vector<void*> earlier; // the parent's table and hub after a fork
};

ProcessObjects* gObjects = nullptr;

void StartAnewInChild()
{
    // The parent's locks may be held by threads that do not exist here, so
    // the parent's objects are left as they are, never locked again.
    ProcessObjects* parent = gObjects;
    gObjects = new ProcessObjects;
    gObjects->generation = parent->generation + 1;
    gObjects->earlier.push_back(parent);
}

ProcessObjects& Objects()
{
    static const bool registered = [] {
        gObjects = new ProcessObjects;
        ::pthread_atfork(nullptr, nullptr, StartAnewInChild);
        return true;
    }();
    (void)registered;
    return *gObjects;
}

} // namespace

uint32_t ProcessGeneration()
{
    return Objects().generation.load(std::memory_order_relaxed);
}

CWindowTable& ProcessWindowTable()
{
    return *Objects().windows;
}

CMessageHub& ProcessHub()
{
    return *Objects().hub;
}

void Abandon(std::shared_ptr<void> object)
{
    ProcessObjects& objects = Objects();
    std::lock_guard lock(objects.abandonedLock);
    objects.abandoned.push_back(std::move(object));
}

} // namespace Qvt::Messages
