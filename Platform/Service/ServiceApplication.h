// The class library's service framework over a Linux daemon. A program
// makes one service object (its settings and handlers), hands it to the
// application and runs it: the service thread calls OnStart and OnExecute
// and handles the control requests, while the calling (main) thread pumps
// the messages of its windows until the service thread has ended. SIGTERM
// and SIGINT ask the service to stop, as the service control manager did;
// systemd, which stops the daemon that way, stands in for the manager.
// "INSTALL" and "UNINSTALL" on the command line write and remove the
// service's systemd unit instead (UnitFile.h); "SILENT" keeps them quiet.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Service/Thread.h"

namespace Qvt::Service {

class TService;

enum class EServiceControl : uint8_t {
    Stop,     // the service is asked to end
    Shutdown, // the system goes down; the service runs on until it is stopped
};

enum class EStartType : uint8_t { Boot, System, Auto, Manual, Disabled };
enum class EErrorSeverity : uint8_t { Ignore, Normal, Severe, Critical };

using TServiceEvent = std::function<void(TService* sender)>;
// Handlers that answer through their flag: OnStart, OnStop, OnPause and
// OnContinue. The flag is true when the handler is called.
using TServiceFlagEvent = std::function<void(TService* sender, bool& done)>;

// The thread on which a service runs: OnStart, then OnExecute (or, without
// one, the control requests until it is terminated).
class TServiceThread final : public TThread {
public:
    TServiceThread(TService& service, std::function<void()> ended);
    ~TServiceThread() override;

    // Handles the control requests that wait; with `waitForMessage` it
    // first waits for one. A stop whose OnStop leaves its flag set
    // terminates the thread.
    void ProcessRequests(bool waitForMessage);
    // Queues a request; any thread.
    void Post(EServiceControl control);

protected:
    void Execute() override;

private:
    TService& mService;
    std::function<void()> mEnded;
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<EServiceControl> mRequests;
};

// One service: what the system knows of it and the handlers the framework
// calls on the service thread.
class TService {
public:
    TService() = default;
    virtual ~TService() = default;
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    std::string Name;        // the unit's name
    std::string DisplayName; // its description
    EStartType StartType = EStartType::Auto;
    bool AllowStop = true;
    bool AllowPause = true;
    bool Interactive = false;
    std::string LoadGroup;
    EErrorSeverity ErrorSeverity = EErrorSeverity::Normal;

    TServiceFlagEvent OnStart;
    TServiceEvent OnExecute;
    TServiceFlagEvent OnStop;
    TServiceEvent OnShutdown;
    TServiceFlagEvent OnPause;
    TServiceFlagEvent OnContinue;

    // The thread while the service runs, else null.
    TServiceThread* ServiceThread() const { return mThread; }

private:
    friend class TServiceApplication;
    TServiceThread* mThread = nullptr;
};

class TServiceApplication {
public:
    TServiceApplication();
    ~TServiceApplication();
    TServiceApplication(const TServiceApplication&) = delete;
    TServiceApplication& operator=(const TServiceApplication&) = delete;

    void Initialize() {}
    // The service to run; the caller keeps it alive through Run.
    void CreateForm(TService& service) { mService = &service; }

    // `arguments` follow the program's name. With "INSTALL" or "UNINSTALL"
    // (any case, "/" or "-" in front allowed) writes or removes the
    // service's unit and answers 0, or 1 when that failed (told on stderr);
    // "SILENT" leaves out the line that tells of success. Otherwise runs
    // the service until its thread ends and answers 0.
    int Run(const std::vector<std::string>& arguments);
    // Whether Run would install or remove the unit rather than run.
    static bool Registers(const std::vector<std::string>& arguments);

    // Hands a control request to the running service's thread; any thread.
    // False when no service runs.
    bool PostControl(EServiceControl control);

private:
    // Runs the service with its log open: what it does goes to the
    // background programs' log (Platform/Log).
    int RunService();
    int ServeUntilStopped();

    TService* mService = nullptr;
    std::mutex mMutex;
    TServiceThread* mRunning = nullptr; // under mMutex
};

} // namespace Qvt::Service
