// The Windows 9x build's half of a program that links every build of the
// common code: calls into it through an interface that names nothing of any
// build, so the user-mode half can include it.
#pragma once

#include <cstdint>
#include <string>

namespace Driver98Side {

struct SResult {
    int32_t code;
    uint32_t system;
};

// With the build's implementation factory made for the call and the ring-0
// lock held, as driver code runs: a whole file read through the build's
// CFile (a Windows path, code page 936).
SResult ReadFile(const char* windowsPath, std::string& data);

// Whether the build's implementation factory is installed.
bool FactoryInstalled();

// The name of the unit's key under the driver's parameters key, as the
// build formats it.
std::string UnitKeyName(uint8_t pathId, uint8_t targetId, uint8_t lun);

} // namespace Driver98Side
