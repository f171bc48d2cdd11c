// The tests' SoftHSM2 tokens (make_tokens.sh), made afresh for each test in
// its state root, and the command-line tools that judge the library.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Shared/include/Halvorn/DynHalvornCallback.h"

namespace Halvorn::test {

inline constexpr char kSoftHsmModule[] = "/usr/lib/softhsm/libsofthsm2.so";
inline constexpr char kOpenScModule[] = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

// The identifiers of make_tokens.sh's keys, padded to 32 bytes.
std::vector<uint8_t> KeyId(const std::string& hex);
std::vector<uint8_t> KeyA();      // RSA 2048 on "卡一", PIN 1234
std::vector<uint8_t> KeyB();      // RSA 1024 on "卡一"
std::vector<uint8_t> Shared2();   // shared.pem on "Card 2", PIN 5678
std::vector<uint8_t> Shared3();   // shared.pem on "Card 3", PIN 5678
std::vector<uint8_t> PublicOnly(); // on "nopin", whose user PIN is not set

class CTokenFixture {
public:
    // Makes the tokens in a folder of the test's state root and points
    // SOFTHSM2_CONF at them.
    CTokenFixture();
    ~CTokenFixture();

    const std::string& Folder() const { return mFolder; }
    // A file of the fixture's folder.
    std::string File(const std::string& name) const { return mFolder + "/" + name; }

    // Runs a shell command; its standard output, and its exit status.
    static std::string Run(const std::string& command, int* status = nullptr);
    // pkcs11-tool on SoftHSM2 with `arguments`.
    static std::string Pkcs11Tool(const std::string& arguments, int* status = nullptr);

private:
    std::string mFolder;
};

// A public key as pkcs11-tool -O shows it: its identifier in hex (as
// stored, without padding), its token's label, its label and its modulus
// bits.
struct SToolKey {
    std::string id;
    std::string token;
    std::string label;
    uint32_t bits;
    auto operator<=>(const SToolKey&) const = default;
};
// The keys the library lists, in pkcs11-tool's view: every RSA public key
// of every token, less those with an identifier above 32 bytes and those
// whose identifier another key has too.
std::set<SToolKey> ToolListedKeys();
// The identifier of a key-info record as pkcs11-tool writes it: without
// the padding.
std::string RawIdHex(const uint8_t* id);

// A host's callback over the fixture's tokens: its search opens the
// holder's session on SoftHSM2 and is counted; a PIN asked for is a test
// failure.
class CSoftHsmCallback final : public IDynHalvornCallback {
public:
    int32_t RefreshSession(CDynHalvornHelper* holder) override;
    int32_t AskKeyPassphrase(CDynHalvornHelper* holder, uint8_t* buffer, uint32_t* length, uint32_t unused,
                             const uint8_t* keyId, SHalvornPromptOptions* options) override;
    int searches = 0;
};

// The Windows form of a Linux path, as the system stores paths.
std::string WindowsPath(const std::string& hostPath);

std::string Hex(const uint8_t* bytes, size_t length);
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const uint8_t* bytes, size_t length);

} // namespace Halvorn::test
