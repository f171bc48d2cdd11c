// The registry's native interface: an open key (RAII, move-only) with typed
// reads and writes, UTF-8 throughout. The Win32 calls (Platform/Win32,
// RegistryApi.h) and the kernel stand-in's Zw calls are built on it, and so
// is code that stands where the class library's registry object stood.
//
// Paths are backslash-separated. A path given with a root may start with a
// backslash; a path given to an open key that starts with one is taken from
// that key's root instead of from the key. Every call is one transaction:
// a key deleted meanwhile, by this process or another, makes each later call
// on its handles answer KeyDeleted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Registry/RegValue.h"
#include "Platform/Registry/RegistryTypes.h"

namespace Qvt::Registry {

class CRegStore;

class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() = default;
    CRegKey(CRegKey&&) noexcept = default;
    CRegKey& operator=(CRegKey&&) noexcept = default;
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    bool IsOpen() const { return mStore != nullptr; }
    void Close() { *this = CRegKey(); }
    ERegRoot Root() const { return mRoot; }
    bool IsWritable() const { return mWritable; }
    bool IsVolatile() const { return mVolatile; }

    // Opens an existing key; never creates one. Asking for ReadWrite on a
    // hive this process may not write answers AccessDenied.
    [[nodiscard]] static ERegStatus Open(ERegRoot root, std::string_view path, ERegAccess access, CRegKey& key);
    [[nodiscard]] ERegStatus OpenSubKey(std::string_view path, ERegAccess access, CRegKey& key) const;

    // Opens the key, creating what is missing (see SRegCreateOptions). The
    // disposition tells whether the last key was made.
    [[nodiscard]] static ERegStatus Create(ERegRoot root, std::string_view path, const SRegCreateOptions& options,
                                           CRegKey& key, ERegDisposition* disposition = nullptr);
    [[nodiscard]] ERegStatus CreateSubKey(std::string_view path, const SRegCreateOptions& options, CRegKey& key,
                                          ERegDisposition* disposition = nullptr) const;

    // Values; an empty name is the key's default value. Typed reads answer
    // ValueNotFound for a missing value and WrongType for another type or a
    // malformed stored form (RegValue.h).
    [[nodiscard]] ERegStatus QueryValue(std::string_view name, SRegValue& value) const;
    [[nodiscard]] ERegStatus QueryString(std::string_view name, std::string& text) const; // REG_SZ, REG_EXPAND_SZ
    [[nodiscard]] ERegStatus QueryDword(std::string_view name, uint32_t& number) const;
    [[nodiscard]] ERegStatus QueryBinary(std::string_view name, std::vector<uint8_t>& bytes) const;
    [[nodiscard]] ERegStatus QueryMultiString(std::string_view name, std::vector<std::string>& texts) const;

    // Writes need a handle opened for ReadWrite. SetValue takes the stored
    // form and checks it (CheckStoredValue).
    [[nodiscard]] ERegStatus SetValue(std::string_view name, const SRegValue& value) const;
    [[nodiscard]] ERegStatus SetString(std::string_view name, std::string_view text, uint32_t type = REG_SZ) const;
    [[nodiscard]] ERegStatus SetDword(std::string_view name, uint32_t number) const;
    [[nodiscard]] ERegStatus SetBinary(std::string_view name, std::span<const uint8_t> bytes) const;
    [[nodiscard]] ERegStatus SetMultiString(std::string_view name, std::span<const std::string> texts) const;
    [[nodiscard]] ERegStatus DeleteValue(std::string_view name) const;

    // Sub-key names as created, in folded order ("10" before "2").
    [[nodiscard]] ERegStatus ListSubKeys(std::vector<std::string>& names) const;
    // The index-th of them; NoMoreItems past the last.
    [[nodiscard]] ERegStatus SubKeyAt(uint32_t index, std::string& name) const;
    // Values in folded name order, as stored.
    [[nodiscard]] ERegStatus ListValues(std::vector<SRegNamedValue>& values) const;
    // Both in one transaction.
    [[nodiscard]] ERegStatus ListContents(std::vector<std::string>& subKeys,
                                          std::vector<SRegNamedValue>& values) const;

    // Deletes the key at `path` (below this key), which must have no
    // sub-keys (HasSubKeys otherwise). An empty path is this key itself.
    [[nodiscard]] ERegStatus DeleteSubKey(std::string_view path) const;
    // Deletes the key at `path` with everything below it. An empty path
    // empties this key: its sub-keys and values go, the key stays.
    [[nodiscard]] ERegStatus DeleteTree(std::string_view path) const;

private:
    std::shared_ptr<CRegStore> mStore;
    int64_t mId = 0;
    uint32_t mDepth = 0;
    ERegRoot mRoot = ERegRoot::LocalMachine;
    bool mWritable = false;
    bool mVolatile = false;

    friend class CRegKeyWalker;
};

// Deletes every volatile key of HKEY_LOCAL_MACHINE with everything below it.
// The driver host calls it at its start, where Windows would have rebooted.
[[nodiscard]] ERegStatus ClearVolatileKeys();

// The kernel's names: "\Registry\Machine\X" (any letter case) is
// HKEY_LOCAL_MACHINE "X". Gives the root and the path below it (a view into
// `kernelPath`); KeyNotFound for another object path, BadName for a path not
// starting with a backslash.
[[nodiscard]] ERegStatus SplitKernelPath(std::string_view kernelPath, ERegRoot& root, std::string_view& path);

} // namespace Qvt::Registry
