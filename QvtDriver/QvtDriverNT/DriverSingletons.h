// The driver's singletons and the rule by which each is made: the five
// factories (implementation, cipher, compress, image, platform), the set
// CQvtDriverSingletons, and the seven singletons the set makes (adapter,
// buffer mapper, timer list, ASPI layer, control interface, mount service
// and unit table), each reached through its class's Instance().
//
// Create-once: a singleton that exists answers success; otherwise it is
// allocated from non-paged pool (-99998 without memory) and constructed, its
// construction error taken and, for the seven, its Initialize called; on an
// error it is destroyed again and the slot stays null. Destroying calls
// Uninitialize (the seven only), deletes and clears the slot; an absent one
// is left alone.
#pragma once

#include <cstddef>
#include <type_traits>

#include "QvtDriver/QvtDriverNT/DriverComponent.h"

namespace Qvt {

// Puts a singleton just made (null without memory) into `slot`, unless its
// construction or, with kInitialize, its initialisation failed: then it is
// deleted and the error answered. The seven singletons are initialised
// after construction.
template <bool kInitialize, class T>
CErrorState KeepSingleton(T*& slot, T* made)
{
    if (made == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    CErrorState error = made->ErrorState();
    if constexpr (kInitialize) {
        if (error.IsntError())
            error = made->Initialize();
    }
    if (error.IsError()) {
        delete made;
        return error;
    }
    slot = made;
    return {};
}

// Makes a singleton into `slot` by the create-once rule; `make` allocates
// and constructs it (null without memory), a plain new when not given.
template <bool kInitialize, class T>
CErrorState CreateSingleton(T*& slot, T* (*make)() = nullptr)
{
    if (slot != nullptr)
        return {};
    T* made = nullptr;
    if (make != nullptr)
        made = make();
    else if constexpr (!std::is_abstract_v<T>)
        made = new T;
    return KeepSingleton<kInitialize>(slot, made);
}

template <bool kInitialize, class T>
void DestroySingleton(T*& slot)
{
    if (slot == nullptr)
        return;
    if constexpr (kInitialize)
        slot->Uninitialize();
    delete slot;
    slot = nullptr;
}

// The slot of one driver singleton and its create-once and destroy
// operations, for a class made with a plain new.
template <class T, bool kInitialize = true>
class CQvtSingleton {
public:
    static T* Instance() { return sInstance; }
    static CErrorState CreateInstance() { return CreateSingleton<kInitialize>(sInstance); }
    static void DestroyInstance() { DestroySingleton<kInitialize>(sInstance); }

protected:
    static inline T* sInstance = nullptr;
};

class CQvtDriverSingletons : public CQvtDriverComponent, public CQvtSingleton<CQvtDriverSingletons, false> {
public:

    // Makes the seven in order, each only while all before it were made;
    // on a failure destroys them all again and answers it.
    virtual CErrorState CreateAll();
    // Destroys them in reverse order: unit table, mount, control, ASPI,
    // timer list, mapper, adapter.
    virtual void DestroyAll();
};

// One step of a build's start: a create-once and its destroy.
struct SSingletonStep {
    CErrorState (*create)();
    void (*destroy)();
};

// Makes the steps in order, each only while all before it were made.
template <size_t N>
CErrorState CreateInOrder(const SSingletonStep (&steps)[N])
{
    for (const SSingletonStep& step : steps) {
        const CErrorState error = step.create();
        if (error.IsError())
            return error;
    }
    return {};
}

// Destroying an absent singleton does nothing, so every step may be undone
// whatever was made.
template <size_t N>
void DestroyInReverse(const SSingletonStep (&steps)[N])
{
    for (size_t i = N; i-- > 0;)
        steps[i].destroy();
}

// The image factory a build names among its parts (DriverParts.h): -99995
// when it names none; destroying an absent one does nothing.
CErrorState CreatePartsImageFactory();
void DestroyPartsImageFactory();

} // namespace Qvt
