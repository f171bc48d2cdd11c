// The base of a library loaded at run time by path: it holds the module
// handle, null when the library could not be loaded, and frees the library
// when it dies.
#pragma once

#include <cstdint>

#include "Platform/Win32/ModuleApi.h"

class CDynLoadDllBase {
public:
    explicit CDynLoadDllBase(const char* libraryPath)
        : mModule(libraryPath != nullptr ? Qvt::Win32::LoadLibraryA(libraryPath) : nullptr)
    {
    }
    virtual ~CDynLoadDllBase()
    {
        if (mModule != nullptr)
            Qvt::Win32::FreeLibrary(mModule);
        mModule = nullptr;
    }
    CDynLoadDllBase(const CDynLoadDllBase&) = delete;
    CDynLoadDllBase& operator=(const CDynLoadDllBase&) = delete;

    Qvt::Win32::HMODULE Module() const { return mModule; }

protected:
    // The entry point by ordinal, null without the library or the entry.
    template <typename Entry>
    Entry Resolve(unsigned ordinal) const
    {
        if (mModule == nullptr)
            return nullptr;
        return reinterpret_cast<Entry>(Qvt::Win32::GetProcAddress(
            mModule, reinterpret_cast<Qvt::Win32::LPCSTR>(static_cast<uintptr_t>(ordinal))));
    }

private:
    Qvt::Win32::HMODULE mModule;
};
