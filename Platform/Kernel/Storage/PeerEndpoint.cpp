#include "Platform/Kernel/Storage/PeerEndpoint.h"

#include <fcntl.h>
#include <poll.h>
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
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/sgshim/PeerFrame.h"
#include "Platform/Posix/Transfer.h"
#include "Platform/Posix/SecretMemory.h"
#include "Platform/Win32/StateRoot.h"

namespace Nt::Host {
namespace {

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

// One command as a pass-through on the unit's letter, in the peer's name.
SgPeer::SAnswer RunCommand(SgPeer::SCommand& command, ULONG processId)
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
    std::vector<uint8_t> data = std::move(command.data);
    data.resize(command.dataLength);
    request.record.Length = sizeof request.record;
    request.record.CdbLength = command.cdbLength;
    std::memcpy(request.record.Cdb, command.cdb, sizeof request.record.Cdb);
    request.record.DataIn = command.direction == SgPeer::EDirection::FromDevice ? SCSI_IOCTL_DATA_IN
                            : command.direction == SgPeer::EDirection::ToDevice ? SCSI_IOCTL_DATA_OUT
                                                                                : SCSI_IOCTL_DATA_UNSPECIFIED;
    request.record.DataTransferLength = command.dataLength;
    request.record.DataBuffer = data.empty() ? nullptr : data.data();
    request.record.TimeOutValue = std::max<ULONG>(1, (command.timeoutMs + 999) / 1000);
    request.record.SenseInfoLength = command.senseLength;
    request.record.SenseInfoOffset = offsetof(decltype(request), sense);
    ULONG returned = 0;
    status = DeviceIoControl(file, IOCTL_SCSI_PASS_THROUGH_DIRECT, &request, sizeof request, &request, sizeof request,
                             &returned);
    CloseDevice(file);
    if (!NT_SUCCESS(status)) {
        answer.status = static_cast<uint32_t>(status);
        return answer;
    }
    answer.scsiStatus = request.record.ScsiStatus;
    answer.transferred = std::min(request.record.DataTransferLength, command.dataLength);
    answer.sense.assign(request.sense, request.sense + request.record.SenseInfoLength);
    if (command.direction == SgPeer::EDirection::FromDevice)
        answer.data.assign(data.begin(), data.begin() + answer.transferred);
    return answer;
}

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
        const std::string run = Qvt::Win32::StateRoot() + "/run";
        const std::string folder = run + "/sgpeer";
        ::mkdir(run.c_str(), 01777);
        ::mkdir(folder.c_str(), 0700);
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0)
            return STATUS_ACCESS_DENIED;
        const std::string path = PeerSocketPath();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return STATUS_NAME_TOO_LONG;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0)
            return STATUS_INSUFFICIENT_RESOURCES;
        ::unlink(path.c_str());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0 || ::pipe2(mStop, O_CLOEXEC) != 0) {
            ::close(listener);
            return STATUS_UNSUCCESSFUL;
        }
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
        ::unlink(PeerSocketPath().c_str());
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
                Serve(fd, processId);
                ExitProcess(processId);
                // The sectors it carried, and what the cipher left of a key
                // on the way, passed through its stack.
                Qvt::Posix::WipeStackBelow();
                ended->store(true);
            });
        }
    }

    // Frames until the peer goes or sends one that is malformed or too long.
    static void Serve(int fd, ULONG processId)
    {
        for (;;) {
            uint8_t head[SgPeer::kHeaderSize];
            SgPeer::SHeader header;
            if (Qvt::Posix::ReceiveAll(fd, head, sizeof head) != 0 || !SgPeer::DecodeHeader(head, header))
                break;
            std::vector<uint8_t> payload(header.length);
            if (Qvt::Posix::ReceiveAll(fd, payload.data(), payload.size()) != 0)
                break;
            std::vector<uint8_t> reply;
            if (header.op == SgPeer::EOp::List) {
                if (!payload.empty())
                    break;
                reply = ListUnits();
            } else {
                SgPeer::SCommand command;
                if (!SgPeer::DecodeCommand(payload, command))
                    break;
                reply = SgPeer::EncodeAnswer(RunCommand(command, processId));
            }
            if (!WriteFrame(fd, header.op, header.sequence, reply))
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    std::mutex mMutex;
    int mListener = -1;
    int mStop[2] = {-1, -1};
    std::thread mAcceptor;
    std::list<SConnection> mConnections;
};

} // namespace

std::string PeerSocketPath()
{
    return Qvt::Win32::StateRoot() + "/run/sgpeer/socket";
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
