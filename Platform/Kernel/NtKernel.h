// Everything of the kernel stand-in that driver code may call, in one
// include, as a driver of the platform includes its kit's main header.
#pragma once

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/FastMutex.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/KernelClock.h"
#include "Platform/Kernel/NtStatus.h"
#include "Platform/Kernel/NtTypes.h"
#include "Platform/Kernel/ObjectManager.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/RtlString.h"
#include "Platform/Kernel/ScsiPort.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/StorageIoctl.h"
#include "Platform/Kernel/SystemThread.h"
#include "Platform/Kernel/ZwDevice.h"
#include "Platform/Kernel/ZwFile.h"
#include "Platform/Kernel/ZwRegistry.h"
