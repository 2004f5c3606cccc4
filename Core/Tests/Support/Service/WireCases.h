#pragma once

// Tables of a hub service's messages and the bytes they must give on the wire:
//
//     ServiceTest::ExpectWireCases({
//         {"login", ServiceTest::Build<SessionRequestMsg>([](SessionRequestMsg& m) { ... }),
//          "08 02 1A 03 0A 01 74", true},
//     });

#include "Common/Tuple/TupleTestUtils.h"

#include <google/protobuf/message_lite.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace ServiceTest {

// One message as a client or the hub builds it, the bytes it must give (hexadecimal pairs) and
// whether it is initialised.
struct WireCase
{
    const char* name;
    std::function<std::unique_ptr<google::protobuf::MessageLite>()> build;
    const char* hex;
    bool initialised;
};

// The builder of a WireCase: a new M filled by `fill`.
template <typename M>
std::function<std::unique_ptr<google::protobuf::MessageLite>()> Build(std::function<void(M&)> fill)
{
    return [fill] {
        auto message = std::make_unique<M>();
        fill(*message);
        return message;
    };
}

// Each case gives its bytes, and the bytes read back into a message that writes them again
// unchanged, with the same initialisation state.
inline void ExpectWireCases(const std::vector<WireCase>& cases)
{
    for (const WireCase& wire : cases)
    {
        SCOPED_TRACE(wire.name);
        const std::unique_ptr<google::protobuf::MessageLite> message = wire.build();
        EXPECT_EQ(TupleTest::ToHex(message->SerializePartialAsString()), wire.hex);
        EXPECT_EQ(message->IsInitialized(), wire.initialised);

        std::unique_ptr<google::protobuf::MessageLite> parsed(message->New());
        ASSERT_TRUE(parsed->ParsePartialFromString(TupleTest::FromHex(wire.hex)));
        EXPECT_EQ(TupleTest::ToHex(parsed->SerializePartialAsString()), wire.hex);
        EXPECT_EQ(parsed->IsInitialized(), wire.initialised);
    }
}

// A message read from bytes that hold a value it does not know, and the bytes it writes back.
struct UnknownValueCase
{
    const char* name;
    std::unique_ptr<google::protobuf::MessageLite> message;
    const char* in;
    const char* out;
};

// Each message reads its input, is not initialised (the unknown value leaves its field unset)
// and writes the value back after its known fields.
inline void ExpectUnknownValuesKept(std::vector<UnknownValueCase>& cases)
{
    for (UnknownValueCase& unknown : cases)
    {
        SCOPED_TRACE(unknown.name);
        ASSERT_TRUE(unknown.message->ParsePartialFromString(TupleTest::FromHex(unknown.in)));
        EXPECT_FALSE(unknown.message->IsInitialized());
        EXPECT_EQ(TupleTest::ToHex(unknown.message->SerializePartialAsString()), unknown.out);
    }
}

} // namespace ServiceTest
