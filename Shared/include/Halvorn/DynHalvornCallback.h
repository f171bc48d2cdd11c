// What the public-key library's users ask of the host program: to open or
// refresh the holder's session (the token search, under a busy dialog) and
// to ask the user for a key's PIN. The core library implements it; hosts
// create and free it through the core's exports. The order of the virtual
// operations is fixed: programs built apart call them through the table.
#pragma once

#include <cstdint>

class CDynHalvornHelper;

// The options of AskKeyPassphrase.
struct SHalvornPromptOptions {
    uint8_t readOnly;        // out: the user's read-only choice
    uint8_t showReadOnlyBox; // show the read-only box
    uint8_t forceReadOnly;   // the box is checked and fixed
    const char* hint;        // UTF-8 hint text, or null
};

class IDynHalvornCallback {
public:
    virtual ~IDynHalvornCallback() = default;

    // Opens the holder's session, or searches the tokens again when it has
    // one. 0, or the library's failure value; a cancelled search answers 0
    // and leaves the holder without a session.
    virtual int32_t RefreshSession(CDynHalvornHelper* holder) = 0;

    // Asks for the PIN of the key `keyId` (32 bytes; null: no key named)
    // into `buffer`: `length` goes in as the buffer's size and comes back as
    // the PIN's length. `unused` is not read. 0 entered, 1 cancelled,
    // kHalvornPromptFailed on any other failure.
    virtual int32_t AskKeyPassphrase(CDynHalvornHelper* holder, uint8_t* buffer, uint32_t* length, uint32_t unused,
                                     const uint8_t* keyId, SHalvornPromptOptions* otherData) = 0;
};
