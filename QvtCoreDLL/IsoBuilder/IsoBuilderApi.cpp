#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {

// Where a build stands; each call may come only in some phases.
enum class Phase : uint8_t { Idle, Settings, Adding, LaidOut, Written, Failed };

constexpr uint8_t PhaseBit(Phase phase)
{
    return static_cast<uint8_t>(1u << static_cast<unsigned>(phase));
}

constexpr uint8_t kAnyPhase = 0xFF;

// The interface's order: the phases a call may come in, and the phase it
// leaves on success (none: the one it came in). A failed call leaves
// Phase::Failed.
struct CallRule {
    uint8_t allowedIn;
    std::optional<Phase> after;
};

constexpr CallRule kReset{kAnyPhase, Phase::Settings};
constexpr CallRule kSetOption{PhaseBit(Phase::Settings), Phase::Settings};
constexpr CallRule kSetProgressCallback{PhaseBit(Phase::Settings), Phase::Settings};
constexpr CallRule kAddPath{PhaseBit(Phase::Settings) | PhaseBit(Phase::Adding), Phase::Adding};
constexpr CallRule kBuildLayout{PhaseBit(Phase::Settings) | PhaseBit(Phase::Adding), Phase::LaidOut};
constexpr CallRule kGetTotalSectors{PhaseBit(Phase::LaidOut) | PhaseBit(Phase::Written), std::nullopt};
// The write frees the tree on its way, so it runs once per layout.
constexpr CallRule kWriteImage{PhaseBit(Phase::LaidOut), Phase::Written};

struct Facade {
    std::mutex mutex;
    std::atomic<std::thread::id> inside{}; // the thread running a call
    Phase phase = Phase::Idle;
    IsoBuilder* builder = nullptr;
    IsoLayout* layout = nullptr;
};

Facade& TheFacade()
{
    static Facade facade;
    return facade;
}

// One call at a time: a second thread would wait on a builder whose own
// thread may be waiting for it (progress reports go to the UI thread), so it
// is refused instead of queued.
class CallGuard {
public:
    explicit CallGuard(Facade& facade) : mFacade(facade)
    {
        QVT_ASSERT(facade.inside.load() != std::this_thread::get_id()); // re-entered from a callback
        const bool entered = facade.mutex.try_lock();
        QVT_ASSERT(entered); // another thread is inside the builder
        facade.inside.store(std::this_thread::get_id());
    }
    ~CallGuard()
    {
        mFacade.inside.store(std::thread::id());
        mFacade.mutex.unlock();
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    Facade& mFacade;
};

// Runs one call of the interface under the guard and the order rule.
template <typename Body>
void RunCall(const CallRule& rule, Body body)
{
    Facade& facade = TheFacade();
    CallGuard guard(facade);
    QVT_ASSERT((rule.allowedIn & PhaseBit(facade.phase)) != 0); // a call out of the interface's order
    try {
        body(facade);
    } catch (...) {
        facade.phase = Phase::Failed;
        throw;
    }
    if (rule.after)
        facade.phase = *rule.after;
}

void FreeBuild(Facade& facade)
{
    delete facade.layout;
    facade.layout = nullptr;
    delete facade.builder;
    facade.builder = nullptr;
}

} // namespace

void IsoBuilderReset(IsoBuilderSeams seams)
{
    RunCall(kReset, [&](Facade& facade) {
        FreeBuild(facade);
        auto* builder = new IsoBuilder(std::move(seams));
        if (builder == nullptr)
            throw CComboError(eQvtError_OutOfMemory);
        if (builder->IsError()) {
            const CComboError failure(builder->ErrorState());
            delete builder;
            throw failure;
        }
        facade.builder = builder;
    });
}

void IsoSetOption(int option, const std::string& value)
{
    RunCall(kSetOption, [&](Facade& facade) {
        if (option == 0)
            facade.builder->SetVolumeIdentifier(value);
    });
}

void IsoSetProgressCallback(IsoProgressCallback callback)
{
    RunCall(kSetProgressCallback, [&](Facade& facade) { facade.builder->SetProgressCallback(callback); });
}

void IsoAddPath(std::string imagePath, const std::string& sourcePath)
{
    RunCall(kAddPath, [&](Facade& facade) { facade.builder->AddPath(std::move(imagePath), sourcePath); });
}

void IsoBuildLayout()
{
    RunCall(kBuildLayout, [](Facade& facade) {
        facade.builder->FinishTree();
        facade.layout = new IsoLayout(*facade.builder);
        if (facade.layout == nullptr)
            throw CComboError(eQvtError_OutOfMemory);
        facade.layout->Build();
    });
}

uint32_t IsoGetTotalSectors()
{
    uint32_t sectors = 0;
    RunCall(kGetTotalSectors, [&](Facade& facade) { sectors = facade.layout->TotalSectors(); });
    return sectors;
}

void IsoWriteImage(CStream* stream)
{
    QVT_ASSERT(stream != nullptr);
    RunCall(kWriteImage, [&](Facade& facade) { facade.layout->Write(*stream); });
}

void IsoBuilderFree()
{
    Facade& facade = TheFacade();
    CallGuard guard(facade);
    FreeBuild(facade);
    facade.phase = Phase::Idle;
}

char IsoReportProgress(char kind, int value, const std::string& text)
{
    Facade& facade = TheFacade();
    if (facade.inside.load() == std::this_thread::get_id())
        return facade.builder != nullptr ? facade.builder->ReportProgress(kind, value, text) : 0;
    CallGuard guard(facade);
    return facade.builder != nullptr ? facade.builder->ReportProgress(kind, value, text) : 0;
}

IsoBuilder* IsoCurrentBuilder()
{
    return TheFacade().builder;
}

IsoLayout* IsoCurrentLayout()
{
    return TheFacade().layout;
}

} // namespace Qvt
