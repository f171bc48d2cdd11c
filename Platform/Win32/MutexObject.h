// The two kinds of mutex in the handle table, unnamed (SyncApi.cpp) and named
// (NamedMutex.cpp), behind the one operation ReleaseMutex needs. Internal to
// the Win32 stand-in.
#pragma once

#include "Platform/Win32/Handles.h"

namespace Qvt::Win32 {

class CMutexObjectBase : public CKernelObject {
public:
    // FALSE with ERROR_NOT_OWNER when the calling thread does not own it.
    virtual BOOL Release() = 0;
};

// CreateMutexA for a name (not empty): opens the named mutex, or creates it
// not owned (owned by the caller with `initialOwner`, which an existing mutex
// ignores). Success leaves ERROR_ALREADY_EXISTS or 0 as the last error.
HANDLE CreateNamedMutex(SECURITY_ATTRIBUTES* securityAttributes, BOOL initialOwner, LPCSTR name);

} // namespace Qvt::Win32
