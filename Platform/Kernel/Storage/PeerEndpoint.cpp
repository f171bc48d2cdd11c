#include "Platform/Kernel/Storage/PeerEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/sgshim/PeerFrame.h"
#include "Platform/Posix/OwnFolder.h"
#include "Platform/Posix/SecretMemory.h"
#include "Platform/Posix/SharedMemoryFile.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/Posix/UniqueFd.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Nt::Host {
namespace {

// The endpoint's socket in run/sgpeer/.
constexpr char kSocketName[] = "socket";

bool WriteFrame(int fd, SgPeer::EOp op, uint32_t sequence, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame(SgPeer::kHeaderSize);
    SgPeer::EncodeHeader(frame.data(), {op, static_cast<uint32_t>(payload.size()), sequence});
    frame.insert(frame.end(), payload.begin(), payload.end());
    return Qvt::Posix::SendAll(fd, frame.data(), frame.size()) == 0;
}

std::vector<uint8_t> ListUnits()
{
    std::vector<SgPeer::SUnit> units;
    for (const SLetteredUnit& unit : LetteredUnits())
        units.push_back({unit.letter, static_cast<uint8_t>(unit.port), 0, unit.target, 0,
                         static_cast<uint8_t>(unit.cdrom ? 5 : 0)});
    return SgPeer::EncodeUnits(units);
}

// One command as a pass-through on the unit's letter, in the peer's name,
// its data (`command.dataLength` bytes) at `data`: read from there for the
// device, written there from it. The answer carries no data.
SgPeer::SAnswer RunCommand(const SgPeer::SCommand& command, uint8_t* data, ULONG processId)
{
    SgPeer::SAnswer answer;
    const std::u16string link = u"\\??\\" + std::u16string(1, static_cast<char16_t>(command.letter)) + u":";
    PFILE_OBJECT file = nullptr;
    NTSTATUS status = OpenDevice(link.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, processId, &file);
    if (!NT_SUCCESS(status)) {
        answer.status = static_cast<uint32_t>(status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_NO_SUCH_DEVICE : status);
        return answer;
    }
    struct {
        SCSI_PASS_THROUGH_DIRECT record;
        UCHAR sense[255];
    } request{};
    request.record.Length = sizeof request.record;
    request.record.CdbLength = command.cdbLength;
    std::memcpy(request.record.Cdb, command.cdb, sizeof request.record.Cdb);
    request.record.DataIn = command.direction == SgPeer::EDirection::FromDevice ? SCSI_IOCTL_DATA_IN
                            : command.direction == SgPeer::EDirection::ToDevice ? SCSI_IOCTL_DATA_OUT
                                                                                : SCSI_IOCTL_DATA_UNSPECIFIED;
    request.record.DataTransferLength = command.dataLength;
    // The data is the peer's, as any sender's: a buffer the request names.
    Host::CUserBufferTable buffers;
    request.record.DataBuffer =
        command.dataLength == 0 ? nullptr : UserAddress(buffers.Register(data, command.dataLength));
    request.record.TimeOutValue = std::max<ULONG>(1, (command.timeoutMs + 999) / 1000);
    request.record.SenseInfoLength = command.senseLength;
    request.record.SenseInfoOffset = offsetof(decltype(request), sense);
    ULONG returned = 0;
    status = DeviceIoControl(file, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                             &returned, &buffers);
    CloseDevice(file);
    if (!NT_SUCCESS(status)) {
        answer.status = static_cast<uint32_t>(status);
        return answer;
    }
    answer.scsiStatus = request.record.ScsiStatus;
    answer.transferred = std::min(request.record.DataTransferLength, command.dataLength);
    answer.sense.assign(request.sense, request.sense + request.record.SenseInfoLength);
    return answer;
}

// A command that carries its data in the frame: the data comes back in the
// answer.
SgPeer::SAnswer RunFramedCommand(SgPeer::SCommand& command, ULONG processId)
{
    std::vector<uint8_t> data = std::move(command.data);
    data.resize(command.dataLength);
    SgPeer::SAnswer answer = RunCommand(command, data.data(), processId);
    if (answer.status == 0 && command.direction == SgPeer::EDirection::FromDevice)
        answer.data.assign(data.begin(), data.begin() + answer.transferred);
    return answer;
}

// The memory files a peer shared on its connection, mapped until it ends.
class CPeerShares {
public:
    explicit CPeerShares(uid_t owner) : mOwner(owner) {}
    ~CPeerShares()
    {
        for (const auto& [id, share] : mShares)
            ::munmap(share.base, share.size);
    }
    CPeerShares(const CPeerShares&) = delete;
    CPeerShares& operator=(const CPeerShares&) = delete;

    // Maps the file under the id; the status the peer gets.
    uint32_t Add(const SgPeer::SShare& share, int fd)
    {
        uint8_t* base = nullptr;
        if (mShares.size() < kMaximumShares && mShares.count(share.id) == 0)
            base = Qvt::Posix::MapPeerShare(fd, share.size, mOwner);
        if (base == nullptr)
            return static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
        mShares.emplace(share.id, SShare{base, share.size});
        return 0;
    }

    // Where `length` bytes at the place lie; null for a share the peer did
    // not hand over or a range past its end.
    uint8_t* Place(const SgPeer::SPlace& place, uint32_t length) const
    {
        const auto found = mShares.find(place.share);
        if (found == mShares.end() || !Qvt::Posix::LiesInShare(found->second.size, place.offset, length))
            return nullptr;
        return found->second.base + place.offset;
    }

private:
    // As many as the shim makes for an open unit that grows its share.
    static constexpr size_t kMaximumShares = 4;

    struct SShare {
        uint8_t* base;
        uint32_t size;
    };

    uid_t mOwner;
    std::map<uint32_t, SShare> mShares;
};

class CPeerEndpoint {
public:
    static CPeerEndpoint& Instance()
    {
        static CPeerEndpoint* endpoint = new CPeerEndpoint; // lives as long as any connection may run
        return *endpoint;
    }

    NTSTATUS Start()
    {
        std::lock_guard lock(mMutex);
        if (mListener >= 0)
            return STATUS_SUCCESS;
        // The folder is the host's own, held and used through its
        // descriptor: run/ is every user's, and what another placed there
        // (a folder of theirs, a link) is moved aside, never used.
        int error = 0;
        const Qvt::Posix::CUniqueFd root = Qvt::Posix::OpenFolder(Qvt::Win32::StateRoot(), error);
        const Qvt::Posix::CUniqueFd run =
            root.Valid() ? Qvt::Posix::HoldSharedFolderAt(root.Get(), "run", 01777, error) : Qvt::Posix::CUniqueFd();
        Qvt::Posix::CUniqueFd folder =
            run.Valid() ? Qvt::Posix::HoldOwnFolderAt(run.Get(), "sgpeer", 0700, true, error) : Qvt::Posix::CUniqueFd();
        if (!folder.Valid())
            return STATUS_ACCESS_DENIED;
        // The socket is bound through the descriptor's link in /proc, which
        // leads to the very folder it holds.
        const std::string path = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + kSocketName;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return STATUS_INSUFFICIENT_RESOURCES;
        ::unlinkat(folder.Get(), kSocketName, 0);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::fchmodat(folder.Get(), kSocketName, 0600, 0) != 0 || ::listen(listener, 16) != 0 ||
            ::pipe2(mStop, O_CLOEXEC) != 0) {
            ::close(listener);
            return STATUS_UNSUCCESSFUL;
        }
        mFolder = std::move(folder);
        mListener = listener;
        mAcceptor = std::thread([this] { Accept(); });
        return STATUS_SUCCESS;
    }

    void Stop()
    {
        std::list<SConnection> connections;
        {
            std::lock_guard lock(mMutex);
            if (mListener < 0)
                return;
            const char stop = 1;
            (void)!::write(mStop[1], &stop, 1);
        }
        mAcceptor.join();
        {
            std::lock_guard lock(mMutex);
            for (SConnection& connection : mConnections)
                ::shutdown(connection.fd, SHUT_RDWR);
            connections.swap(mConnections);
        }
        for (SConnection& connection : connections) {
            connection.thread.join();
            ::close(connection.fd);
        }
        std::lock_guard lock(mMutex);
        ::close(std::exchange(mListener, -1));
        ::close(mStop[0]);
        ::close(mStop[1]);
        ::unlinkat(mFolder.Get(), kSocketName, 0);
        mFolder.Reset();
    }

private:
    struct SConnection {
        int fd = -1;
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        std::thread thread;
    };

    // Joins the connections whose peers went; under mMutex.
    void ReapLocked()
    {
        for (auto it = mConnections.begin(); it != mConnections.end();) {
            if (!it->ended->load()) {
                ++it;
                continue;
            }
            it->thread.join();
            ::close(it->fd);
            it = mConnections.erase(it);
        }
    }

    void Accept()
    {
        for (;;) {
            pollfd waits[2] = {{mListener, POLLIN, 0}, {mStop[0], POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0 && errno != EINTR)
                return;
            if (waits[1].revents != 0)
                return;
            if (!(waits[0].revents & POLLIN))
                continue;
            const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            std::lock_guard lock(mMutex);
            ReapLocked();
            SConnection& connection = mConnections.emplace_back();
            connection.fd = fd;
            // The peer's commands run as a process of its own user, so that
            // the units it reaches judge it as they judge the user's programs.
            connection.thread = std::thread([fd, peer, ended = connection.ended] {
                const ULONG processId = CreateProcess(SCredentials{peer.uid, peer.gid, {}});
                Serve(fd, processId, peer.uid);
                ExitProcess(processId);
                // The sectors it carried, and what the cipher left of a key
                // on the way, passed through its stack.
                Qvt::Posix::WipeStackBelow();
                ended->store(true);
            });
        }
    }

    // Frames until the peer goes or sends one that is malformed or too long.
    // A descriptor rides on a SHARE frame only.
    static void Serve(int fd, ULONG processId, uid_t uid)
    {
        CPeerShares shares(uid);
        for (;;) {
            uint8_t head[SgPeer::kHeaderSize];
            SgPeer::SHeader header;
            int shared = -1;
            size_t fdCount = 0;
            if (Qvt::Posix::ReceiveAllWithFds(fd, head, sizeof head, &shared, 1, fdCount) != 0)
                break;
            const Qvt::Posix::CUniqueFd sharedFile(fdCount != 0 ? shared : -1);
            if (!SgPeer::DecodeHeader(head, header) || (header.op == SgPeer::EOp::Share) != (fdCount == 1))
                break;
            std::vector<uint8_t> payload(header.length);
            if (Qvt::Posix::ReceiveAll(fd, payload.data(), payload.size()) != 0)
                break;
            std::vector<uint8_t> reply;
            if (!Answer(header.op, payload, sharedFile.Get(), shares, processId, reply) ||
                !WriteFrame(fd, header.op, header.sequence, reply))
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    // The reply to one frame; false for a malformed one.
    static bool Answer(SgPeer::EOp op, std::span<const uint8_t> payload, int sharedFile, CPeerShares& shares,
                       ULONG processId, std::vector<uint8_t>& reply)
    {
        switch (op) {
        case SgPeer::EOp::List:
            if (!payload.empty())
                return false;
            reply = ListUnits();
            return true;
        case SgPeer::EOp::Command: {
            SgPeer::SCommand command;
            if (!SgPeer::DecodeCommand(payload, command))
                return false;
            reply = SgPeer::EncodeAnswer(RunFramedCommand(command, processId));
            return true;
        }
        case SgPeer::EOp::Share: {
            SgPeer::SShare share;
            if (!SgPeer::DecodeShare(payload, share))
                return false;
            reply = SgPeer::EncodeShareAnswer(shares.Add(share, sharedFile));
            return true;
        }
        case SgPeer::EOp::SharedCommand: {
            SgPeer::SCommand command;
            SgPeer::SPlace place;
            if (!SgPeer::DecodeSharedCommand(payload, command, place))
                return false;
            // A place outside the peer's own shares is refused as a bad
            // parameter, and nothing is touched.
            uint8_t* data = command.dataLength == 0 ? nullptr : shares.Place(place, command.dataLength);
            SgPeer::SAnswer answer;
            if (command.dataLength != 0 && data == nullptr)
                answer.status = static_cast<uint32_t>(STATUS_INVALID_PARAMETER);
            else
                answer = RunCommand(command, data, processId);
            reply = SgPeer::EncodeAnswer(answer);
            return true;
        }
        }
        return false;
    }

    std::mutex mMutex;
    Qvt::Posix::CUniqueFd mFolder; // run/sgpeer
    int mListener = -1;
    int mStop[2] = {-1, -1};
    std::thread mAcceptor;
    std::list<SConnection> mConnections;
};

} // namespace

std::string PeerSocketPath()
{
    return Qvt::Win32::StateRoot() + "/run/sgpeer/" + kSocketName;
}

NTSTATUS StartPeerEndpoint()
{
    return CPeerEndpoint::Instance().Start();
}

void StopPeerEndpoint()
{
    CPeerEndpoint::Instance().Stop();
}

} // namespace Nt::Host
