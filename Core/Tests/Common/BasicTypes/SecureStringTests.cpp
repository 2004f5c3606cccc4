#include "Common/BasicTypes/SecureString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SecureStringTestsLocal {

namespace {

// What the heap was handed back: a copy of every released block, taken on release.
std::vector<std::string>& ReleasedBlocks()
{
    static std::vector<std::string> blocks;
    return blocks;
}

template <typename T>
struct RecordingAllocator
{
    using value_type = T;

    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&)
    {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }

    void deallocate(T* block, std::size_t count)
    {
        ReleasedBlocks().emplace_back(reinterpret_cast<const char*>(block), count * sizeof(T));
        std::allocator<T>().deallocate(block, count);
    }
};

using RecordedSecureString = std::basic_string<char, std::char_traits<char>,
                                               SecureAllocator<char, RecordingAllocator<char>>>;

bool AllZero(const std::string& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

TEST(SecureStringTest, EveryReleasedBlockIsWipedWhole)
{
    ReleasedBlocks().clear();
    {
        RecordedSecureString secret(40, 'k');
        secret.append(std::string(100, 's')); // moves to a bigger block, releasing the first
        secret.resize(10);
        secret.shrink_to_fit(); // to the small-string buffer, releasing the big block
    }
    ASSERT_EQ(ReleasedBlocks().size(), 2u);
    EXPECT_GE(ReleasedBlocks()[0].size(), 41u);
    EXPECT_GE(ReleasedBlocks()[1].size(), 141u);
    for (const std::string& block : ReleasedBlocks())
    {
        EXPECT_TRUE(AllZero(block));
    }
}

TEST(SecureStringTest, BehavesAsAString)
{
    SecureString key = "0123456789abcdef0123456789abcdef";
    key += "!";
    EXPECT_EQ(key.size(), 33u);
    EXPECT_EQ(std::string(key.begin(), key.end()), "0123456789abcdef0123456789abcdef!");
    SecureString copy = key;
    EXPECT_EQ(copy, key);
}

TEST(SecureStringTest, ShortSecretInTheStringsOwnBufferIsWipedOnDestruction)
{
    // A secret short enough for the small-string buffer lives inside the object itself.
    alignas(SecureString) unsigned char storage[sizeof(SecureString)];
    auto* secret = new (storage) SecureString("pw-1234");
    ASSERT_GE(static_cast<const void*>(secret->data()), static_cast<const void*>(storage));
    ASSERT_LT(static_cast<const void*>(secret->data()),
              static_cast<const void*>(storage + sizeof(storage)));
    secret->~SecureString();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
    EXPECT_EQ(bytes.find("pw-1234"), std::string::npos);
    EXPECT_EQ(bytes.find("1234"), std::string::npos);
}

// Each way of putting a value over a secret, held in the string's own buffer and in a heap block
// that the string keeps: past the new value, up to the capacity, nothing of the old one stays.
// A value taken from the string itself is copied out before the buffer is wiped.
TEST(SecureStringTest, AnAssignmentLeavesNothingOfTheOldValueInTheBuffer)
{
    struct Case
    {
        const char* name;
        std::function<void(SecureString&)> assign;
        // The value the string holds afterwards, from the secret it held.
        std::function<std::string(const std::string&)> expected;
    };
    const SecureString shorter("ab");
    const auto ab = [](const std::string&) { return std::string("ab"); };
    const std::vector<Case> cases = {
        {"copy", [&](SecureString& held) { held = shorter; }, ab},
        {"move", [](SecureString& held) { held = SecureString("ab"); }, ab},
        {"text", [](SecureString& held) { held = "ab"; }, ab},
        {"view", [](SecureString& held) { held = std::string_view("ab"); }, ab},
        {"character", [](SecureString& held) { held = 'a'; },
         [](const std::string&) { return std::string("a"); }},
        {"assign", [](SecureString& held) { held.assign("ab", 2); }, ab},
        {"assign count", [](SecureString& held) { held.assign(2, 'b'); },
         [](const std::string&) { return std::string("bb"); }},
        {"own tail", [](SecureString& held) { held.assign(held, held.size() - 2); },
         [](const std::string& old) { return old.substr(old.size() - 2); }},
        {"itself",
         [](SecureString& held) {
             const SecureString& same = held;
             held = same;
         },
         [](const std::string& old) { return old; }},
    };
    for (const std::string secret : {"pw-1234567", "0123456789abcdef0123456789abcdef-secret"})
    {
        for (const Case& item : cases)
        {
            SCOPED_TRACE(std::string(item.name) + " over " + secret);
            SecureString held(secret);
            item.assign(held);
            EXPECT_EQ(std::string(held), item.expected(secret));
            const std::string after(held.data() + held.size(), held.capacity() - held.size());
            EXPECT_TRUE(AllZero(after)) << "capacity " << held.capacity();
        }
    }
}

} // namespace

} // namespace SecureStringTestsLocal
