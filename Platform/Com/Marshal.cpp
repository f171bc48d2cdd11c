/*
 * Carries proxy calls to a local server and keeps this process's list of interface marshalers.
 * CChannel::Call lets one caller at a time write a frame and read back the one reply to it. Any
 * failure drops the descriptor, so the channel stays broken. The marshaler list has its own mutex.
 */
#include "Platform/Com/Marshal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Messages/MessageSocket.h"

namespace Qvt::Com {
namespace {

std::mutex gMarshalersLock;
std::vector<SInterfaceMarshaler> gMarshalers;

} // namespace

// The buffer has one byte more than the largest frame. A packet that is too long then reads as
// longer than kMaxWireFrame and is rejected, instead of being cut silently to fit.
CChannel::CChannel(Posix::CUniqueFd fd, pid_t serverPid)
    : mFd(std::move(fd)), mServerPid(serverPid), mBuffer(kMaxWireFrame + 1)
{
}

HRESULT CChannel::Call(uint16_t method, const CWireWriter& request, std::vector<uint8_t>& reply)
{
    std::lock_guard lock(mLock);
    if (!mFd.Valid())
        return Win32::RPC_E_DISCONNECTED;
    std::vector<uint8_t> frame = request.Frame({method, 0});
    const int error = Messages::WritePacket(mFd.Get(), frame, Messages::CDeadline::Never());
    // The request is wiped as soon as it is sent, so its bytes are not left in freed memory.
    std::fill(frame.begin(), frame.end(), uint8_t{0});
    if (error != 0) {
        // With the descriptor reset, every later call returns RPC_E_DISCONNECTED at the check
        // above.
        mFd.Reset();
        return Win32::RPC_E_DISCONNECTED;
    }
    for (;;) {
        const ssize_t size = Messages::ReadPacket(mFd.Get(), mBuffer.data(), mBuffer.size());
        // No data yet on a non-blocking descriptor: wait without limit until it is readable,
        // retrying poll if a signal interrupts it, then read again.
        if (size < 0 && errno == EAGAIN) {
            pollfd ready{mFd.Get(), POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
            continue;
        }
        if (size <= 0) {
            mFd.Reset();
            return Win32::RPC_E_DISCONNECTED;
        }
        std::span<const uint8_t> payload;
        const std::optional<SWireHeader> header = static_cast<size_t>(size) <= kMaxWireFrame
            ? DecodeWireFrame({mBuffer.data(), static_cast<size_t>(size)}, payload)
            : std::nullopt;
        // A reply to a different method means the two ends are out of step, so the channel is
        // closed.
        if (!header || header->method != method) {
            mFd.Reset();
            return Win32::RPC_E_INVALID_DATAPACKET;
        }
        reply.assign(payload.begin(), payload.end());
        std::fill(mBuffer.begin(), mBuffer.begin() + size, uint8_t{0});
        return header->status;
    }
}

pid_t ObjectProcessId(IUnknown* object)
{
    CComPtr<IProxyServer> proxy;
    // Only proxies answer IProxyServer, so a null pointer or an object of this process gives
    // getpid().
    if (object && SUCCEEDED(object->QueryInterface(IID_IProxyServer, proxy.OutVoid())))
        return proxy->ServerProcessId();
    return ::getpid();
}

void RegisterInterfaceMarshaler(const SInterfaceMarshaler& marshaler)
{
    std::lock_guard lock(gMarshalersLock);
    for (SInterfaceMarshaler& known : gMarshalers) {
        if (known.iid == marshaler.iid) {
            known = marshaler;
            return;
        }
    }
    gMarshalers.push_back(marshaler);
}

std::optional<SInterfaceMarshaler> FindInterfaceMarshaler(REFIID iid)
{
    std::lock_guard lock(gMarshalersLock);
    for (const SInterfaceMarshaler& known : gMarshalers) {
        if (known.iid == iid)
            return known;
    }
    return std::nullopt;
}

} // namespace Qvt::Com
