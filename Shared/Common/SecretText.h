// Text that holds a secret, such as a proxy password: its bytes are
// overwritten with zeros whenever the text is replaced, cleared or dies, so
// no copy of the secret is left behind in freed memory by this object.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Base/QvtMemory.h"

namespace Qvt {

class CSecretText {
public:
    CSecretText() = default;
    explicit CSecretText(std::string_view text) { Assign(text); }
    CSecretText(const CSecretText& other) { Assign(other.View()); }
    CSecretText(CSecretText&& other) noexcept { mText.swap(other.mText); }
    CSecretText& operator=(const CSecretText& other)
    {
        if (this != &other)
            Assign(other.View());
        return *this;
    }
    CSecretText& operator=(CSecretText&& other) noexcept
    {
        if (this != &other) {
            Clear();
            mText.swap(other.mText);
        }
        return *this;
    }
    ~CSecretText() { Wipe(); }

    // Replaces the text; the old bytes are wiped first, and the new storage
    // is sized once so that no half-filled buffer is freed unwiped.
    void Assign(std::string_view text)
    {
        Clear();
        mText.reserve(text.size());
        mText.assign(text);
    }
    // Appends one byte; storage grows only through a wiped copy.
    void Append(char c)
    {
        if (mText.size() == mText.capacity()) {
            std::string larger;
            larger.reserve(mText.capacity() * 2 + 16);
            larger.assign(mText);
            Wipe();
            mText.swap(larger);
        }
        mText.push_back(c);
    }
    void Clear()
    {
        Wipe();
        mText.clear();
    }

    std::string_view View() const { return mText; }
    const char* CStr() const { return mText.c_str(); }
    size_t Size() const { return mText.size(); }
    bool Empty() const { return mText.empty(); }

    friend bool operator==(const CSecretText& a, const CSecretText& b) { return a.mText == b.mText; }

private:
    void Wipe() noexcept { WipeMemory(mText.data(), mText.capacity()); }

    std::string mText;
};

} // namespace Qvt
