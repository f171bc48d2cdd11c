/*
 * Carries a message to a window of another thread or process. LookUpWindowEntry finds the window's
 * entry, either in a per-thread cache or in the store, and MakeRequest packs the message into a
 * frame. Exchange then sends the frame over a SOCK_SEQPACKET connection to the entry's endpoint
 * and reads back one reply frame. Connections and entries are kept per thread in small caches that
 * drop their oldest item when full, and connections are dropped wholesale when the process
 * generation changes after a fork. While a sender waits for the answer, WaitServing keeps
 * dispatching sends queued for the calling thread and for the neighbour pumps given to
 * SetNeighbourPumps.
 */
#include "Platform/Messages/MessageSender.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Base/LastError.h"
#include "Base/Win32Error.h"
#include "Platform/Messages/MessageProcess.h"
#include "Platform/Messages/MessageStore.h"
#include "Platform/Messages/MessageWindow.h"
#include "Platform/Messages/ThreadQueue.h"

namespace Qvt::Messages {
namespace {

// Guards gNeighbours, which one thread may replace through SetNeighbourPumps while another calls
// it from WaitServing.
std::mutex gNeighboursLock;
std::function<std::vector<SNeighbourPump>()> gNeighbours; // under gNeighboursLock

// Connections a thread keeps open to the endpoints it talked to last, so
// that a sender pays for the connect once.
constexpr size_t kCachedConnections = 8;

// One open connection to an endpoint; peer is the uid the kernel reported for the listener, or
// (uid_t)-1 until known.
struct COutgoingConnection {
    uint64_t endpoint = 0;
    Posix::CUniqueFd fd;
    uid_t peer = static_cast<uid_t>(-1);
};

// Take removes a connection from the list so that no two exchanges of a thread share one, and Put
// returns it only after a successful exchange.
class CConnectionCache {
public:
    // A linear search over at most kCachedConnections items; a miss returns a connection with an
    // invalid fd, which ExchangeOnce takes as the cue to connect.
    COutgoingConnection Take(uint64_t endpoint)
    {
        Forget();
        for (auto it = mIdle.begin(); it != mIdle.end(); ++it) {
            if (it->endpoint == endpoint) {
                COutgoingConnection connection = std::move(*it);
                mIdle.erase(it);
                return connection;
            }
        }
        return {};
    }

    void Put(COutgoingConnection&& connection)
    {
        Forget();
        // When the cache is full, the oldest connection at the front goes, and its descriptor
        // closes with it.
        if (mIdle.size() >= kCachedConnections)
            mIdle.erase(mIdle.begin());
        mIdle.push_back(std::move(connection));
    }

private:
    // After a fork the connections are the parent's to use; the child only
    // closes its copies.
    void Forget()
    {
        // mGeneration starts at 0 and generations start at 1, so the first call in any thread also
        // lands here and just records the generation.
        if (mGeneration != ProcessGeneration()) {
            mIdle.clear();
            mGeneration = ProcessGeneration();
        }
    }

    std::vector<COutgoingConnection> mIdle;
    uint32_t mGeneration = 0;
};

thread_local CConnectionCache tConnections;

// Entries a thread looked up last.
constexpr size_t kCachedEntries = 32;

// Remembers up to kCachedEntries window entries keyed by folder and handle, oldest first; an item
// changes only by being forgotten or pushed out, never refreshed.
class CEntryCache {
public:
    std::optional<WindowEntry> Find(const std::string& folder, uint32_t handle)
    {
        for (const Item& item : mItems) {
            // The handle is compared first, so most items skip the string comparison.
            if (item.handle == handle && item.folder == folder)
                return item.entry;
        }
        return std::nullopt;
    }

    void Put(const std::string& folder, uint32_t handle, const WindowEntry& entry)
    {
        // Duplicates are not checked; LookUpWindowEntry calls Put only after a miss.
        if (mItems.size() >= kCachedEntries)
            mItems.erase(mItems.begin());
        mItems.push_back({folder, handle, entry});
    }

    void Forget(const std::string& folder, uint32_t handle)
    {
        // Removes every item for the pair, so a duplicate left by two lookups goes as well.
        std::erase_if(mItems, [&](const Item& item) { return item.handle == handle && item.folder == folder; });
    }

private:
    struct Item {
        std::string folder;
        uint32_t handle;
        WindowEntry entry;
    };
    std::vector<Item> mItems;
};

thread_local CEntryCache tEntries;

// True when both values survive a trip through 32 bits. lParam may be negative down to INT32_MIN
// and travels as its two's complement, so -1 is sent as 0xFFFFFFFF; a wParam or lParam of
// 0x100000000 fails.
bool Fits32(WPARAM wParam, LPARAM lParam)
{
    return wParam <= 0xFFFFFFFFu && lParam >= INT32_MIN && lParam <= static_cast<LPARAM>(UINT32_MAX);
}

// Drops a window whose endpoint does not answer. Only ECONNREFUSED unlinks the socket file,
// because then a file exists with nobody listening on it; with ENOENT there is no file to remove.
void ForgetDeadWindow(const std::string& folder, uint32_t handle, const WindowEntry& entry, int error)
{
    tEntries.Forget(folder, handle);
    if (error == ECONNREFUSED)
        ::unlink(EndpointPath(folder, entry.endpoint).c_str());
    RemoveWindowEntry(folder, handle);
}

// One request and one reply. The outer loop runs at most twice: first on a cached connection, then
// once more on a fresh connection when the write on the cached one fails.
Win32::DWORD ExchangeOnce(const std::string& folder, uint32_t handle, const WindowEntry& entry, const Frame& request,
                          const CDeadline& deadline, Frame& reply)
{
    const std::vector<uint8_t> packet = EncodeFrame(request);
    for (bool cached = true;; cached = false) {
        COutgoingConnection connection = cached ? tConnections.Take(entry.endpoint) : COutgoingConnection();
        if (!connection.fd.Valid()) {
            // Clearing cached here makes a write failure on this fresh connection final instead of
            // retried.
            cached = false;
            int error = 0;
            connection.fd = ConnectTo(EndpointPath(folder, entry.endpoint), deadline, error);
            if (!connection.fd.Valid()) {
                // ENOENT (no socket file) and ECONNREFUSED (a file without a listener) both mean
                // the endpoint has ended, so the entry is removed.
                if (error == ENOENT || error == ECONNREFUSED) {
                    ForgetDeadWindow(folder, handle, entry, error);
                    return Win32::ERROR_INVALID_WINDOW_HANDLE;
                }
                return error == ETIMEDOUT ? Win32::ERROR_TIMEOUT : Win32::Win32ErrorFromErrno(error);
            }
            connection.endpoint = entry.endpoint;
            // Taken once when connecting and kept with the connection in the cache; it is
            // (uid_t)-1 when the kernel does not tell.
            connection.peer = PeerUid(connection.fd.Get());
        }
        // The socket must belong to the window's owner; otherwise the entry
        // does not lead to the window it names.
        if (connection.peer != entry.owner)
            return Win32::ERROR_INVALID_WINDOW_HANDLE;

        // ETIMEDOUT is the only failure reported as a timeout; any other errno on a cached
        // connection causes one retry on a new connection.
        const int error = WritePacket(connection.fd.Get(), packet, deadline);
        if (error == ETIMEDOUT)
            return Win32::ERROR_TIMEOUT;
        if (error != 0) {
            if (cached) // the receiver closed a connection kept from before
                continue;
            return Win32::ERROR_INVALID_WINDOW_HANDLE;
        }

        // A reply must fit in kFrameHeaderSize + 1 bytes; a larger packet reports its full size
        // through ReadPacket and is refused by the size check below.
        uint8_t answer[kFrameHeaderSize + 1];
        for (;;) {
            // While it waits, WaitServing handles sends to this thread's windows, so the receiver
            // may send back to this thread during the call.
            if (!WaitServing(connection.fd.Get(), deadline))
                return Win32::ERROR_TIMEOUT;
            const ssize_t size = ReadPacket(connection.fd.Get(), answer, sizeof answer);
            // Woken, but no packet could be read yet, so the loop waits again.
            if (size < 0 && errno == EAGAIN)
                continue;
            // The receiver ended, or its thread destroyed its last window,
            // during the call; or it broke the protocol.
            std::optional<Frame> decoded =
                size > 0 && static_cast<size_t>(size) <= sizeof answer
                    ? DecodeReply(answer, static_cast<size_t>(size))
                    : std::nullopt;
            // Size 0 means the peer closed. A negative size other than EAGAIN, an oversized packet
            // or an undecodable one also ends here.
            if (!decoded)
                return Win32::ERROR_INVALID_WINDOW_HANDLE;
            reply = std::move(*decoded);
            // Only a connection that completed an exchange returns to the cache; on every error
            // path it closes when connection goes out of scope.
            tConnections.Put(std::move(connection));
            return Win32::ERROR_SUCCESS;
        }
    }
}

} // namespace

bool CopyRecord(UINT message, LPARAM lParam, std::vector<uint8_t>& record)
{
    // Cleared first, so a reused vector ends up empty for every other message.
    record.clear();
    if (message != Win32::WM_DEVICECHANGE || lParam == 0)
        return true;
    // lParam is taken as a pointer to the sender's DEV_BROADCAST_HDR, whose own dbch_size field
    // gives the record's length; the size is checked against the limits before any further bytes
    // are read.
    const auto* header = reinterpret_cast<const Win32::DEV_BROADCAST_HDR*>(lParam);
    if (header->dbch_size < kMinRecordSize || header->dbch_size > kMaxRecordSize) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(lParam);
    record.assign(bytes, bytes + header->dbch_size);
    return true;
}

bool MakeRequest(FrameKind kind, uint32_t window, UINT message, WPARAM wParam, LPARAM lParam, Frame& request)
{
    // Reset first, so no field of an earlier request remains.
    request = Frame();
    request.kind = kind;
    request.window = window;
    request.message = message;
    if (!CopyRecord(message, lParam, request.record))
        return false;
    // The sender's pointer means nothing to the receiver, so 0 is sent instead, and 0 always
    // passes Fits32.
    if (!request.record.empty())
        lParam = 0; // the receiver points lParam at its own copy
    if (!Fits32(wParam, lParam)) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return false;
    }
    request.wParam = static_cast<uint32_t>(wParam);
    request.lParam = static_cast<uint32_t>(lParam);
    return true;
}

std::optional<WindowEntry> LookUpWindowEntry(const std::string& folder, uint32_t handle)
{
    // On a miss the store is read. A missing entry is not cached, so a later call reads the store
    // again.
    std::optional<WindowEntry> entry = tEntries.Find(folder, handle);
    if (!entry) {
        entry = ReadWindowEntry(folder, handle);
        if (entry)
            tEntries.Put(folder, handle, *entry);
    }
    return entry;
}

Win32::DWORD Exchange(const std::string& folder, uint32_t handle, const WindowEntry& entry, const Frame& request,
                      const CDeadline& deadline, Frame& reply)
{
    // The cached entry is forgotten both when the exchange failed and when the receiver answered
    // that the window is gone, so the next lookup reads the store.
    const Win32::DWORD status = ExchangeOnce(folder, handle, entry, request, deadline, reply);
    if (status == Win32::ERROR_INVALID_WINDOW_HANDLE ||
        (status == Win32::ERROR_SUCCESS && reply.status == Win32::ERROR_INVALID_WINDOW_HANDLE))
        tEntries.Forget(folder, handle);
    return status;
}

bool ProbeDeadWindow(const std::string& folder, uint32_t handle, const WindowEntry& entry)
{
    int error = 0;
    // Connects only to learn whether anyone listens, with a kPostTimeout deadline; a connection
    // that succeeds closes at once when probe goes out of scope.
    const Posix::CUniqueFd probe = ConnectTo(EndpointPath(folder, entry.endpoint), CDeadline::After(kPostTimeout), error);
    // Any error other than ENOENT or ECONNREFUSED, a timeout among them, counts as the window
    // still being alive.
    if (probe.Valid() || (error != ENOENT && error != ECONNREFUSED))
        return false;
    ForgetDeadWindow(folder, handle, entry, error);
    return true;
}

void SetNeighbourPumps(std::function<std::vector<SNeighbourPump>()> neighbours)
{
    const std::lock_guard<std::mutex> lock(gNeighboursLock);
    // An empty function makes WaitServing serve no neighbours.
    gNeighbours = std::move(neighbours);
}

bool WaitServing(int fd, const CDeadline& deadline)
{
    const std::shared_ptr<CThreadQueue> queue = CThreadQueue::Current();
    std::vector<SNeighbourPump> neighbours;
    {
        const std::lock_guard<std::mutex> lock(gNeighboursLock);
        // The callback runs under gNeighboursLock, so it must not call SetNeighbourPumps.
        if (gNeighbours)
            neighbours = gNeighbours();
    }
    // The answer's descriptor, the thread's own queue, then its neighbours'.
    std::vector<pollfd> ready{{fd, POLLIN, 0}, {queue ? queue->WakeFd() : -1, POLLIN, 0}};
    for (const SNeighbourPump& neighbour : neighbours)
        ready.push_back({neighbour.wakeFd, POLLIN, 0});
    // Marks the neighbours served during this wait, so that each of them can be woken for posts
    // once the loop ends.
    std::vector<bool> served(neighbours.size(), false);
    bool cleared = false;
    bool readable = false;
    for (;;) {
        // RemainingMs gives -1 with no limit, so poll waits indefinitely, and 0 once the deadline
        // has passed.
        const int count = ::poll(ready.data(), ready.size(), deadline.RemainingMs());
        // Any poll failure other than an interrupted call ends the wait as not readable.
        if (count < 0 && errno != EINTR)
            break;
        // The reply wins over anything else that is ready in the same round.
        if (count > 0 && ready[0].revents != 0) {
            readable = true;
            break;
        }
        // cleared records that the wake-up was consumed, so that the posts it also stood for can
        // be announced again after the loop.
        if (count > 0 && ready[1].revents != 0) {
            queue->ClearWake();
            cleared = true;
            queue->DispatchSends();
            continue;
        }
        // Neighbours are served only in a round where neither the reply nor the thread's own queue
        // was ready.
        for (size_t i = 2; count > 0 && i < ready.size(); ++i) {
            if (ready[i].revents != 0) {
                neighbours[i - 2].serve();
                served[i - 2] = true;
            }
        }
        // Ready descriptors poll again at once. A count of 0 means poll timed out, and -1 with
        // EINTR falls through to the deadline check and retries.
        if (count > 0)
            continue;
        if (deadline.Passed())
            break;
    }
    // Posts that came meanwhile lost their wake-up with the sends'.
    if (cleared && queue->HasPosts())
        queue->Wake();
    // Each neighbour that was served is woken for posts, since serving it may have used up the
    // wake-up that its posts relied on.
    for (size_t i = 0; i < neighbours.size(); ++i) {
        if (served[i])
            neighbours[i].wakeForPosts();
    }
    return readable;
}

bool MayReach(uint32_t owner)
{
    // An effective uid of 0 may reach every owner; any other uid reaches only windows it owns.
    const uid_t self = ::geteuid();
    return self == 0 || owner == self;
}

} // namespace Qvt::Messages
