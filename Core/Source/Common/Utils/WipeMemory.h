#pragma once

#include <cstddef>
#include <string>
#include <utility>

// Sets every byte of [pointer, pointer + length) to 0 with byte-wide stores that the compiler
// may not remove, also when the memory is freed right after. Use it for buffers that held
// secrets. REQUIRES: the range is writable (length 0 allows a null pointer). Thread-safe.
void WipeMemory(void* pointer, std::size_t length);

// WipeMemory over the string's whole buffer: its characters and the unused room after them,
// where a longer value held before may have left its tail.
inline void WipeMemory(std::string& text)
{
    WipeMemory(text.data(), text.capacity());
}

// Puts `next` in place of the secret that `held` holds, after wiping held's whole buffer (the
// string object's own small buffer, or its heap block, which the assignment would free unwiped).
inline void ReplaceSecret(std::string& held, std::string next)
{
    WipeMemory(held);
    held = std::move(next);
}

// A plain string that holds a secret only because a library call takes or returns that form;
// its characters are wiped when it goes. Not copyable.
class WipedString
{
public:
    explicit WipedString(std::string text)
        : text(std::move(text))
    {}
    ~WipedString() { WipeMemory(text); }

    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;

    const std::string& Get() const { return text; }

private:
    std::string text;
};
