/*
 * Runs the NT mount service's queued work as the process that sent it. Each work override wraps
 * the base class's work in a lambda and passes it, with the process id recorded on the item, to
 * one of two impersonation contexts. The sender's id comes from the current process, so it must be
 * read in the sender's thread. Permission checks go to the medium's owner for a unit and to
 * machine rights for the unit table.
 */
#include "QvtDriver/QvtDriverNT/MountServiceNT.h"

#include "Platform/Kernel/Process.h"
#include "QvtDriver/QvtDriverNT/ImageOwner.h"
#include "QvtDriver/QvtDriverNT/LogicalUnit.h"

namespace Qvt {

CQvtMountServiceNT::~CQvtMountServiceNT()
{
    // The worker ends before the contexts go.
    StopWorker();
    for (CQvtImpersonationContext* context : {&mContextA, &mContextB}) {
        if (context->Impersonating())
            context->Revert();
    }
}

CErrorState CQvtMountServiceNT::DoDeleteSurplus(QvtMountWorkItem& item)
{
    // The lambda captures the item by reference. The id is the one QueueWork took in the sender's
    // thread, because this runs on the worker.
    return mContextA.RunImpersonated(item.requesterProcessId,
                                     [&] { return CQvtMountService::DoDeleteSurplus(item); });
}

CErrorState CQvtMountServiceNT::DoMount(QvtMountWorkItem& item)
{
    return mContextA.RunImpersonated(item.requesterProcessId, [&] { return CQvtMountService::DoMount(item); });
}

CErrorState CQvtMountServiceNT::DoUnmount(QvtMountWorkItem& item)
{
    return mContextA.RunImpersonated(item.requesterProcessId, [&] { return CQvtMountService::DoUnmount(item); });
}

CErrorState CQvtMountServiceNT::DoReadCdSectors(QvtMountWorkItem& item)
{
    return mContextB.RunImpersonated(item.requesterProcessId,
                                     [&] { return CQvtMountService::DoReadCdSectors(item); });
}

CErrorState CQvtMountServiceNT::DoUnsupported(QvtMountWorkItem& item)
{
    return mContextB.RunImpersonated(item.requesterProcessId,
                                     [&] { return CQvtMountService::DoUnsupported(item); });
}

uint32_t CQvtMountServiceNT::GetRequesterProcessId()
{
    // The process id comes as a handle-sized value, so it goes through ULONG_PTR and is then cut
    // to 32 bits.
    return static_cast<uint32_t>(reinterpret_cast<Nt::ULONG_PTR>(Nt::PsGetCurrentProcessId()));
}

bool CQvtMountServiceNT::MayChangeUnit(CQvtLogicalUnit& unit, uint32_t requesterProcessId)
{
    SQvtImageOwner owner;
    // An empty unit is anyone's.
    return !unit.MediumOwner(owner) || MayActFor(owner, requesterProcessId);
}

bool CQvtMountServiceNT::MayChangeUnitTable(uint32_t requesterProcessId)
{
    // A table change takes every user's units, so it needs the machine-wide right rather than one
    // owner's.
    return MayChangeMachine(requesterProcessId);
}

} // namespace Qvt
