// The names of the system's named kernel objects, which every program opens
// under the same name to share the driver, the ASPI access, the image
// database, the shared block and its single-instance checks, and the rule
// that puts "Global\" in front of them on Windows 2000 and later, so that
// every session shares one object.
#pragma once

#include <cstddef>

namespace Qvt {

inline constexpr char kQvtDriverMutexName[] = "__4D5B5BEE3CCCCBFEF016230CC3533FB5A49ACCD7__";
inline constexpr char kQvtAspiMutexName[] = "__2CF276ECC5EF14E8BDBFAB9B3954C6C6CE135A49__";
inline constexpr char kQvtImageDatabaseMutexName[] = "__FE21A7640C37A25F1717D9FF7083270D2F830097__";
inline constexpr char kQvtSharedMemoryName[] = "__37C4C54DC1011D5F324D7526BF466037D33DCEE0__0__";
inline constexpr char kQvtSharedMemoryMutexName[] = "__37C4C54DC1011D5F324D7526BF466037D33DCEE0__1__";
inline constexpr char kQvtConsoleInstanceMutexName[] = "__3C83BE708F479506BCB00EE4EA34F93A932A7DFF__";
inline constexpr char kQvtServiceInstanceMutexName[] = "__F029808628E5D0017BC0BE787F80506FADF5DFFE__";

inline constexpr char kQvtGlobalPrefix[] = "Global\\";

// An object's name as this system needs it: with "Global\" in front on
// Windows 2000 and later (version classifier codes 9 to 13), as it stands
// before. The version is asked at construction.
class CQvtObjectName {
public:
    // `name` is one of the names above, or another of at most 56 characters.
    explicit CQvtObjectName(const char* name);
    const char* Text() const { return mText; }

private:
    static constexpr size_t kCapacity = 64;
    char mText[kCapacity];
};

} // namespace Qvt
