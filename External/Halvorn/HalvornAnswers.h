// The library's answers beyond those every program tells apart
// (HalvornTypes.h), their texts, and the answer for a PKCS#11 return value.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

#include "Shared/include/Halvorn/HalvornTypes.h"

namespace Halvorn {

inline constexpr int32_t kBadArgument = -499970;
inline constexpr int32_t kNoSession = kHalvornNoSession;
inline constexpr int32_t kNoKey = -499972;
inline constexpr int32_t kNoModule = kHalvornNoModule;
inline constexpr int32_t kNotModule = kHalvornNotModule;
inline constexpr int32_t kNoToken = kHalvornNoToken;
inline constexpr int32_t kPinNotSet = -499976;
inline constexpr int32_t kPinLocked = -499977;
inline constexpr int32_t kNotLoggedIn = -499978;
inline constexpr int32_t kTokenFailed = -499979;
inline constexpr int32_t kOutOfMemory = -499980;

// The answer for a module's return value.
int32_t AnswerFromCkr(CK_RV rv);

// Writes the text of `answer` (UTF-8, NUL-terminated, cut at a character
// boundary to `textSize` bytes). 0, or kBadArgument for a null text or a
// size of 0.
int32_t ErrorText(int32_t answer, char* text, uint32_t textSize);

// Copies UTF-8 `source` into `field` of `size` bytes: at most size - 1
// bytes, never ending inside a character, then zeros to the field's end.
void CopyUtf8Field(const char* source, size_t length, char* field, size_t size);

} // namespace Halvorn
