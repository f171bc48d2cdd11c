// The other processes of the registry's process tests. Each command does one
// job on the hives of $QVT_ROOT and says through its exit code whether every
// call answered as it should; failures are printed.
//
//   hammer ID THREADS ROUNDS  THREADS threads write and read values of their own
//                             through one shared handle and read the other
//                             workers' values
//   write-loop                rewrites HKLM "Kill" "Blob" (a CRC over the rest,
//                             a generation, data) until killed; prints "ready"
//                             after its first write
//   dropped-user QVTROOT      run as an unprivileged user: reads HKLM, is
//                             refused every write there, owns its HKCU
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Win32/RegistryApi.h"

namespace {

using namespace Qvt::Registry;

int gFailures = 0;

void Expect(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "worker: %s\n", what.c_str());
        ++gFailures;
    }
}

void ExpectStatus(ERegStatus status, ERegStatus expected, const std::string& what)
{
    Expect(status == expected, what + ": " + RegStatusText(status));
}

std::string HammerKey(int worker)
{
    return "Hammer\\P" + std::to_string(worker);
}

uint32_t HammerNumber(int worker, int thread, int round)
{
    return static_cast<uint32_t>(worker * 1000000 + thread * 1000 + round);
}

// Each thread writes through the process's one handle of its key and reads
// back; it also opens another worker's key and reads what is there.
int Hammer(int worker, int threads, int rounds)
{
    CRegKey shared;
    ExpectStatus(CRegKey::Create(ERegRoot::LocalMachine, HammerKey(worker), {}, shared), ERegStatus::Success,
                 "create the key");
    if (!shared.IsOpen())
        return 1;
    std::vector<std::thread> running;
    std::vector<int> failures(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([=, &shared, &failures] {
            int& failed = failures[static_cast<size_t>(t)];
            auto check = [&](bool good, const char* call, ERegStatus status) {
                if (!good) {
                    std::fprintf(stderr, "worker %d thread %d: %s: %s\n", worker, t, call, RegStatusText(status));
                    ++failed;
                }
                return good;
            };
            for (int r = 0; r < rounds; ++r) {
                const std::string name = "T" + std::to_string(t) + "R" + std::to_string(r);
                const uint32_t mine = HammerNumber(worker, t, r);
                ERegStatus status = shared.SetDword(name, mine);
                check(status == ERegStatus::Success, "write", status);
                uint32_t number = 0;
                status = shared.QueryDword(name, number);
                check(status == ERegStatus::Success && number == mine, "read back", status);
                // Another worker's value: there already, or not yet.
                const int peer = (worker + 1 + r) % 4;
                CRegKey other;
                status = CRegKey::Open(ERegRoot::LocalMachine, HammerKey(peer), ERegAccess::Read, other);
                if (!check(status == ERegStatus::Success || status == ERegStatus::KeyNotFound, "open peer", status) ||
                    status != ERegStatus::Success)
                    continue;
                status = other.QueryDword(name, number);
                check(status == ERegStatus::ValueNotFound ||
                          (status == ERegStatus::Success && number == HammerNumber(peer, t, r)),
                      "read peer", status);
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    for (int failed : failures)
        gFailures += failed;
    return gFailures == 0 ? 0 : 1;
}

// The blob's generation, 0 for none.
uint32_t BlobGeneration(const CRegKey& key)
{
    std::vector<uint8_t> blob;
    uint32_t generation = 0;
    if (key.QueryBinary("Blob", blob) == ERegStatus::Success && blob.size() >= 8)
        std::memcpy(&generation, blob.data() + 4, 4);
    return generation;
}

int WriteLoop()
{
    CRegKey key;
    ExpectStatus(CRegKey::Create(ERegRoot::LocalMachine, "Kill", {}, key), ERegStatus::Success, "create Kill");
    bool first = true;
    for (uint32_t generation = BlobGeneration(key) + 1; gFailures == 0; ++generation) {
        // A blob whose length and contents change with each generation.
        std::vector<uint8_t> blob(8 + 4096 + generation % 7 * 1000);
        for (size_t i = 8; i < blob.size(); ++i)
            blob[i] = static_cast<uint8_t>(generation * 31 + i * 7);
        std::memcpy(blob.data() + 4, &generation, 4);
        const uint32_t crc = static_cast<uint32_t>(crc32(0, blob.data() + 4, static_cast<uInt>(blob.size() - 4)));
        std::memcpy(blob.data(), &crc, 4);
        ExpectStatus(key.SetBinary("Blob", blob), ERegStatus::Success, "write Blob");
        if (std::exchange(first, false)) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    return 1;
}

int DroppedUser(const std::string& expectedRoot)
{
    // HKEY_LOCAL_MACHINE: readable, never writable.
    CRegKey product;
    ExpectStatus(CRegKey::Open(ERegRoot::LocalMachine, "Software\\Brennix\\Qvtarken", ERegAccess::Read, product),
                 ERegStatus::Success, "open HKLM for reading");
    std::string root;
    ExpectStatus(product.IsOpen() ? product.QueryString("QVTROOT", root) : ERegStatus::KeyNotFound,
                 ERegStatus::Success, "read QVTROOT");
    Expect(root == expectedRoot, "QVTROOT reads " + root);
    CRegKey key;
    ExpectStatus(CRegKey::Open(ERegRoot::LocalMachine, "Software\\Brennix\\Qvtarken", ERegAccess::ReadWrite, key),
                 ERegStatus::AccessDenied, "open HKLM for writing");
    ExpectStatus(CRegKey::Create(ERegRoot::LocalMachine, "Software\\Brennix\\Qvtarken\\Options", {}, key),
                 ERegStatus::AccessDenied, "create in HKLM");
    ExpectStatus(ClearVolatileKeys(), ERegStatus::AccessDenied, "clear volatile keys");

    using namespace Qvt::Win32;
    HKEY handle = nullptr;
    Expect(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, KEY_WRITE, &handle) ==
               static_cast<LONG>(ERROR_ACCESS_DENIED),
           "RegOpenKeyExA for writing");
    Expect(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken\\Options", 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, &handle, nullptr) == static_cast<LONG>(ERROR_ACCESS_DENIED),
           "RegCreateKeyExA in HKLM");
    Expect(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Brennix\\Qvtarken", 0, KEY_READ, &handle) == 0,
           "RegOpenKeyExA for reading");
    const DWORD number = 2;
    Expect(RegSetValueExA(handle, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4) ==
               static_cast<LONG>(ERROR_ACCESS_DENIED),
           "RegSetValueExA through a read handle");
    RegCloseKey(handle);
    Expect(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4) ==
               static_cast<LONG>(ERROR_ACCESS_DENIED),
           "RegSetValueExA on the root");

    // HKEY_CURRENT_USER: its own.
    CRegKey options;
    ExpectStatus(CRegKey::Create(ERegRoot::CurrentUser, "Software\\Brennix\\Qvtarken\\Options", {}, options),
                 ERegStatus::Success, "create in HKCU");
    ExpectStatus(options.IsOpen() ? options.SetDword("Skin", 20005) : ERegStatus::KeyNotFound, ERegStatus::Success,
                 "write in HKCU");
    return gFailures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "hammer")
        return Hammer(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]));
    if (args.size() == 1 && args[0] == "write-loop")
        return WriteLoop();
    if (args.size() == 2 && args[0] == "dropped-user")
        return DroppedUser(args[1]);
    std::fprintf(stderr, "worker: unknown command\n");
    return 2;
}
