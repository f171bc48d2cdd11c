// Local servers: a class served to other processes of the same user over a
// socket in the user's folder (0700): under $XDG_RUNTIME_DIR when the system
// made one for the user, else run/com/u<uid> under the state root. Each
// connection gets one object of the class and its stub; the object goes
// when the connection closes. Both ends check that the other runs as the
// same user.
//
// The thread that registers a class serves its calls: whenever
// LocalServerWakeFd is readable it calls ServeLocalClients, from any event
// loop it runs (a modal dialog's too), and it ends through
// StopServingWhenUnused, never on its own count of clients. A client that
// finds no listener starts the registered program by its full path with
// "-Embedding" (no shell) and waits up to 10 s for it to listen; clients
// starting one at the same time take turns, so they share one server.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "Platform/Com/Marshal.h"

// Part of the COM runtime library, one per process as the platform's was.
#pragma GCC visibility push(default)

namespace Qvt::Com {

// The socket path of a class for the calling user.
std::string LocalServerPath(REFCLSID clsid);

// Why the user's folder of local servers could not be used (it names the
// folder and who owns it), for the program to show; empty when it could.
std::string LocalServerFolderFault();

// Starts listening for `clsid` with `factory`. S_OK, or
// CO_E_SERVER_EXEC_FAILURE when another server already listens there, or
// the failure as an HRESULT.
HRESULT ServeLocalClass(REFCLSID clsid, IClassFactory* factory);
void StopServingLocalClass(REFCLSID clsid);

// Ends the serving of every class once no client is connected: with each
// class's activation lock held, takes in the clients that have connected but
// are not yet accepted, and when there are none removes the sockets, so a
// client arriving meanwhile either is served here or finds no server and
// starts a new one. True when nothing is served any more and the server may
// end; false while clients remain, which are then served as before.
bool StopServingWhenUnused();

// Readable while a listener or client connection of the calling process
// waits; -1 before anything is served.
int LocalServerWakeFd();
// Accepts what waits and answers every complete request, without blocking.
void ServeLocalClients();
// The connected clients.
size_t LocalClientCount();
// Runs after a client's connection has closed and its object gone.
void SetLocalClientGoneHandler(std::function<void()> handler);

// The client's side: an object of `clsid` in its local server, as a proxy
// for `iid`. E_NOINTERFACE when no proxy for `iid` is registered.
HRESULT ConnectLocalObject(REFCLSID clsid, REFIID iid, void** object);

} // namespace Qvt::Com

#pragma GCC visibility pop
