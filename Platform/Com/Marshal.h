// What carries an interface across processes: the client's channel to one
// object of a local server, and for each interface that may cross, a proxy
// (made over a channel, it turns each call into a request frame) and a stub
// (on the server, it turns each request back into a call). Proxies and
// stubs are written by hand per interface and registered by its IID.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Com/ComWire.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Posix/UniqueFd.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Com {

// The connection of a client to its object in a local server. Calls from
// several threads take turns; each waits for its own reply.
class CChannel {
public:
    CChannel(Posix::CUniqueFd fd, pid_t serverPid);
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Sends the request and waits for its reply, whose payload goes to
    // `reply`; answers the reply's HRESULT. RPC_E_DISCONNECTED when the
    // server has gone (before or during the call); RPC_E_INVALID_DATAPACKET
    // when its reply breaks the protocol, which closes the channel.
    HRESULT Call(uint16_t method, const CWireWriter& request, std::vector<uint8_t>& reply);

    pid_t ServerPid() const { return mServerPid; }

private:
    std::mutex mLock;
    Posix::CUniqueFd mFd; // invalid once broken
    const pid_t mServerPid;
    std::vector<uint8_t> mBuffer; // the reply read last, under mLock
};

// The server's side of one object: answers requests by calling it. Invoke
// reads the method's arguments from `in`, calls, and writes its outputs to
// `out`; false when the method is unknown or its arguments break the
// protocol (the connection then closes).
class IStub {
public:
    virtual ~IStub() = default;
    virtual bool Invoke(uint16_t method, CWireReader& in, CWireWriter& out, HRESULT& result) = 0;
};

struct SInterfaceMarshaler {
    IID iid;
    // A proxy for `iid` over the channel, as `*object` (counted once).
    HRESULT (*makeProxy)(std::shared_ptr<CChannel> channel, void** object);
    // A stub calling `object` (an `iid` pointer; the stub holds a count).
    std::unique_ptr<IStub> (*makeStub)(IUnknown* object);
};

// What every proxy answers besides its interface: the process serving its
// object.
inline constexpr IID IID_IProxyServer{0x5B0E7A11, 0x3C2D, 0x4F6A, {0x8E, 0x51, 0x0C, 0x9A, 0x27, 0x64, 0xB3, 0x01}};
struct IProxyServer : IUnknown {
    static constexpr const IID& kIid = IID_IProxyServer;
    virtual pid_t ServerProcessId() = 0;

protected:
    ~IProxyServer() = default;
};

// The pid of the process whose object `object` is: its server's for a
// proxy, this process's for an object of its own.
pid_t ObjectProcessId(IUnknown* object);

// Makes an interface's proxy and stub known to this process; the same IID
// again replaces the entry.
void RegisterInterfaceMarshaler(const SInterfaceMarshaler& marshaler);
std::optional<SInterfaceMarshaler> FindInterfaceMarshaler(REFIID iid);

} // namespace Qvt::Com

#pragma GCC visibility pop
