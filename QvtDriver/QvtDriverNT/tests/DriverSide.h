// The driver's half of a program that links both builds of the common code:
// calls into the driver's build through an interface that names nothing of
// either build, so the user-mode half can include it.
#pragma once

#include <cstdint>
#include <string>

namespace DriverSide {

struct SResult {
    int32_t code;
    uint32_t system;
};

// The driver's implementation factory, and whether it is installed.
SResult CreateFactory();
void DestroyFactory();
bool FactoryInstalled();

// Reads a whole file through the driver's CFile (a Windows path, code page 936).
SResult ReadFile(const char* windowsPath, std::string& data);

// The CRC-32 of the driver's build.
uint32_t Crc32(const std::string& data);

// The name of the unit's key under the driver's parameters key, as the
// build formats it.
std::string UnitKeyName(uint8_t pathId, uint8_t targetId, uint8_t lun);

} // namespace DriverSide
