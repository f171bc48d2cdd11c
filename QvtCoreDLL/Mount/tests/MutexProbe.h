// Whether another thread could take a named mutex right now: the mount
// road's tests ask it of the driver mutex while a dialog or a pause waits
// for the user, when the road must not hold it.
#pragma once

#include <future>

#include "QvtCoreDLL/SharedBlock/QvtNamedMutexApi.h"

namespace Qvt::test {

inline bool MutexIsFree(Win32::HANDLE mutex)
{
    return std::async(std::launch::async, [mutex] {
               CErrorState error;
               QvtWaitNamedMutex(&error, mutex, 0);
               if (error.IsntError())
                   QvtReleaseNamedMutex(&error, mutex);
               return error.IsntError();
           })
        .get();
}

} // namespace Qvt::test
