/*
 * Pins the wire format of the key range locking messages by comparing what protobuf writes and
 * reads with bytes spelled out in hex. The tests cover plain messages, presence and defaults,
 * values the schema does not know, envelopes that carry a payload as an extension, and a Python
 * decoder that reads the same bytes. They share no state beyond the registration done by
 * RegisterKeyRangeLockingMessages(), which comes first in the tests that look up names or parse
 * extensions. A changed field number or enum value shows up here as a difference in bytes.
 */
#include "KeyRangeLocking/KeyRangeLockingMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "KeyRangeLocking/KeyRangeLocking.pb.h"
#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyRangeLockingMessagesTestLocal {
namespace {

using ServiceTest::Build;
using TupleTest::FromHex;
using TupleTest::ToHex;

// Sets both fields explicitly, so both are present and written even for a value of zero. The
// leading :: picks the protobuf message in the global namespace.
void SetOwner(::LockOwner& owner, std::uint32_t node, std::uint64_t lock)
{
    owner.set_node_id(node);
    owner.set_lock_id(lock);
}

// Encodes to 18 bytes (0x12): owner 0A 04 08 07 10 01, type 10 06, begin 1A 02 41 42, end 22 02 41
// 43, retention time 28 3C. The expected hex and the Python decoder's expected text both depend on
// these values, so they have to change together.
void FillRange(::LockRange& range)
{
    SetOwner(*range.mutable_owner(), 7, 1);
    range.set_lock_type(EXCLUSIVE);
    range.set_begin("AB");
    range.set_end("AC");
    range.set_retention_time(60);
}

TEST(KeyRangeLockingMessagesTest, MessagesGiveTheirWireBytes)
{
    const std::vector<ServiceTest::WireCase> cases = {
        {"lock without ranges", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(LOCK);
             // Calling mutable_lock() is enough to make the sub-message present, which gives 12
             // 00: field 2 with length zero.
             m.mutable_lock();
         }),
         "08 01 12 00", true},
        {"lock of one range", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(LOCK);
             // The lengths nest: 18 bytes of range plus its tag and length make 20 bytes (0x14) of
             // lock message.
             FillRange(*m.mutable_lock()->add_ranges());
         }),
         "08 01 12 14 0A 12 0A 04 08 07 10 01 10 06 1A 02 41 42 22 02 41 43 28 3C", true},
        {"listing", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             // A listing has no sub-message of its own; type 4 is the whole request.
             m.set_type(LIST_LOCKED_RANGES);
         }),
         "08 04", true},
        {"unlock of a node", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(UNLOCK);
             m.mutable_unlock()->set_node_id(7);
         }),
         "08 02 1A 02 18 07", true},
        {"unlock of an owner", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(UNLOCK);
             // 300 does not fit into seven bits. As 2 * 128 + 44 it is written low part first: AC,
             // which is 44 with the continuation bit, then 02.
             SetOwner(*m.mutable_unlock()->mutable_owner(), 7, 300);
         }),
         "08 02 1A 07 12 05 08 07 10 AC 02", true},
        // An empty key is present and empty, not absent.
        {"unlock of a range", Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(UNLOCK);
             // An unlock range has no lock type, so its begin and end are fields 2 and 3 (12 and
             // 1A), while in a lock range they are fields 3 and 4 (1A and 22).
             UnlockRange& range = *m.mutable_unlock()->add_ranges();
             SetOwner(*range.mutable_owner(), 7, 1);
             range.set_begin("");
             range.set_end("A");
         }),
         "08 02 1A 0D 0A 0B 0A 04 08 07 10 01 12 00 1A 01 41", true},
        {"renewal of the largest node id",
         Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) {
             m.set_type(RENEW_LOCK);
             // 2^32 - 1 takes five varint bytes: four with seven bits each and a last one, 0F,
             // with the remaining four bits.
             m.mutable_renew()->set_node_id(4294967295U);
         }),
         "08 03 22 06 08 FF FF FF FF 0F", true},
        {"request without a type",
         Build<KeyRangeLockingRequestMsg>([](KeyRangeLockingRequestMsg& m) { m.mutable_lock(); }),
         "12 00", false},
        {"granted", Build<KeyRangeLockingResponseMsg>([](KeyRangeLockingResponseMsg& m) {
             m.mutable_lock()->set_acquired(true);
         }),
         "0A 02 08 01", true},
        {"refused", Build<KeyRangeLockingResponseMsg>([](KeyRangeLockingResponseMsg& m) {
             // An explicit false is written as 08 00. On the wire it differs from the answer
             // without acquired, which is 0A 00, though both read as false.
             m.mutable_lock()->set_acquired(false);
         }),
         "0A 02 08 00", true},
        {"lock answer without acquired",
         Build<KeyRangeLockingResponseMsg>([](KeyRangeLockingResponseMsg& m) { m.mutable_lock(); }),
         "0A 00", true},
        {"listing of one range",
         Build<KeyRangeLockingResponseMsg>([](KeyRangeLockingResponseMsg& m) {
             ::LockRange& range = *m.mutable_list()->add_ranges();
             SetOwner(*range.mutable_owner(), 3, 9);
             // CONCURRENT_READ is 2 on the wire, and the unset retention time leaves no bytes, so
             // the range has 6 + 2 + 3 + 3 = 14 bytes (0x0E).
             range.set_lock_type(CONCURRENT_READ);
             range.set_begin("A");
             range.set_end("B");
         }),
         "12 10 0A 0E 0A 04 08 03 10 09 10 02 1A 01 41 22 01 42", true},
    };
    // The last value of a case is false only for the request without a type, which lacks a
    // required field. A lock answer without acquired still counts as complete.
    ServiceTest::ExpectWireCases(cases);
}

TEST(KeyRangeLockingMessagesTest, DefaultsNamesAndPresence)
{
    const KeyRangeLockingRequestMsg request;
    EXPECT_FALSE(request.has_type());
    // An unset type reads as LOCK, so type() alone cannot tell a missing type from a real LOCK;
    // has_type() and IsInitialized() can.
    EXPECT_EQ(request.type(), LOCK);
    EXPECT_FALSE(request.IsInitialized());
    const ::LockRange range;
    EXPECT_FALSE(range.has_lock_type());
    EXPECT_EQ(range.lock_type(), NIL);
    // The message itself defaults to 0. The 60 seconds are a default of the LockRangeParams record
    // and must be written out by the sender.
    EXPECT_EQ(range.retention_time(), 0u);
    // Reading through an absent sub-message gives its default instance, so acquired() needs no
    // presence check first.
    EXPECT_FALSE(KeyRangeLockingResponseMsg().lock().acquired());

    // The names carry no package prefix. Moving the schema into a package would change every one
    // of them.
    const std::vector<std::string> names = {KeyRangeLockingRequestMsg().GetTypeName(),
                                            KeyRangeLockingResponseMsg().GetTypeName(),
                                            ::LockOwner().GetTypeName(),
                                            ::LockRange().GetTypeName(),
                                            LockMsg().GetTypeName(),
                                            UnlockRange().GetTypeName(),
                                            UnlockMsg().GetTypeName(),
                                            RenewLockMsg().GetTypeName(),
                                            LockResponseMsg().GetTypeName(),
                                            ListResponseMsg().GetTypeName()};
    EXPECT_EQ(names, (std::vector<std::string>{
                         "KeyRangeLockingRequestMsg", "KeyRangeLockingResponseMsg", "LockOwner",
                         "LockRange", "LockMsg", "UnlockRange", "UnlockMsg", "RenewLockMsg",
                         "LockResponseMsg", "ListResponseMsg"}));

    // The name lookups work both ways.
    RegisterKeyRangeLockingMessages();
    EXPECT_EQ(KeyRangeLockingRequestType_Name(LIST_LOCKED_RANGES), "LIST_LOCKED_RANGES");
    EXPECT_EQ(LockTypeCode_Name(PROTECTED_WRITE), "PROTECTED_WRITE");
    // Starts from a value other than the expected one, so that a parse that returned true without
    // storing anything would be noticed.
    KeyRangeLockingRequestType type = LOCK;
    ASSERT_TRUE(KeyRangeLockingRequestType_Parse("RENEW_LOCK", &type));
    EXPECT_EQ(type, RENEW_LOCK);
    LockTypeCode code = NIL;
    ASSERT_TRUE(LockTypeCode_Parse("CONCURRENT_WRITE", &code));
    EXPECT_EQ(code, CONCURRENT_WRITE);

    // A sub-message read twice merges; a repeated field appends.
    KeyRangeLockingRequestMsg merged;
    // Field 3 (1A) comes twice: first with node_id 7, then with an owner that holds only lock_id
    // 300. A reader that replaced the first by the second would lose the node id.
    ASSERT_TRUE(merged.ParseFromString(FromHex("08 02 1A 02 18 07 1A 05 12 03 10 AC 02")));
    EXPECT_EQ(merged.unlock().node_id(), 7u);
    EXPECT_EQ(merged.unlock().owner().lock_id(), 300u);
    ListResponseMsg listing;
    // The first range holds 1A 00, a begin of length zero, and the second holds nothing. Both
    // count as ranges.
    ASSERT_TRUE(listing.ParseFromString(FromHex("0A 02 1A 00 0A 00")));
    EXPECT_EQ(listing.ranges_size(), 2);
    EXPECT_TRUE(listing.ranges(0).has_begin());
    EXPECT_FALSE(listing.ranges(1).has_begin());
}

// An enum value outside its table is not stored: the field stays unset and the varint is kept
// among the unknown bytes, written again after the known fields. So are unknown fields.
TEST(KeyRangeLockingMessagesTest, OutOfRangeEnumsAndUnknownFieldsAreKept)
{
    // Filled by push_back because each case owns its message through a unique_ptr, which cannot be
    // moved out of an initializer list.
    std::vector<ServiceTest::UnknownValueCase> cases;
    // The known request types are 1 to 4, so 0 and 5 lie just outside either end. The kept varint
    // moves behind the sub-message when written again: 08 00 12 00 becomes 12 00 08 00.
    cases.push_back({"request type 0", std::make_unique<KeyRangeLockingRequestMsg>(), "08 00 12 00",
                     "12 00 08 00"});
    cases.push_back({"request type 5", std::make_unique<KeyRangeLockingRequestMsg>(),
                     "08 05 22 02 08 07", "22 02 08 07 08 05"});
    ServiceTest::ExpectUnknownValuesKept(cases);

    KeyRangeLockingResponseMsg listing;
    // The range holds lock type 7, an empty begin and lock type 0. Neither number is in the enum,
    // so lock_type() gives NIL merely as its default, and only has_lock_type() tells that from a
    // NIL that was sent.
    ASSERT_TRUE(listing.ParseFromString(FromHex("12 08 0A 06 10 07 1A 00 10 00")));
    const ::LockRange& range = listing.list().ranges(0);
    EXPECT_FALSE(range.has_lock_type());
    EXPECT_EQ(range.lock_type(), NIL);
    EXPECT_TRUE(range.has_begin());
    // Re-sent, the range writes both kept values after its known field.
    EXPECT_EQ(ToHex(listing.SerializeAsString()), "12 08 0A 06 1A 00 10 07 10 00");

    KeyRangeLockingResponseMsg extra;
    // 18 05 is an unknown varint in field 3 and 2A 01 5A an unknown single byte in field 5, placed
    // around the known lock answer. On writing, the known field goes first and the unknown ones
    // follow in the order they were read.
    ASSERT_TRUE(extra.ParseFromString(FromHex("18 05 0A 02 08 01 2A 01 5A")));
    EXPECT_TRUE(extra.lock().acquired());
    EXPECT_EQ(ToHex(extra.SerializeAsString()), "0A 02 08 01 18 05 2A 01 5A");

    // Merging appends the source's unknown bytes.
    KeyRangeLockingResponseMsg target;
    target.mutable_lock()->set_acquired(false);
    // The source has acquired set, so its true replaces the target's false.
    target.MergeFrom(extra);
    EXPECT_TRUE(target.lock().acquired());
    EXPECT_EQ(ToHex(target.SerializeAsString()), "0A 02 08 01 18 05 2A 01 5A");
}

TEST(KeyRangeLockingMessagesTest, EnvelopesCarryThePayloadAsExtension106)
{
    // Makes the extension known before anything is parsed. An unregistered field 106 would end up
    // among the unknown bytes, which the check of unknown_fields() would show.
    RegisterKeyRangeLockingMessages();
    ServiceBaseProto::RequestMsg request;
    request.set_request_id(1);
    request.set_client_major(3);
    request.set_client_minor(7);
    request.MutableExtension(key_range_locking_request)->set_type(LIST_LOCKED_RANGES);
    // Field 106, length-delimited: D2 06.
    EXPECT_EQ(ToHex(request.SerializeAsString()), "08 01 18 03 20 07 D2 06 02 08 04");
    // A payload without its type leaves the envelope uninitialised.
    request.MutableExtension(key_range_locking_request)->clear_type();
    EXPECT_FALSE(request.IsInitialized());

    ServiceBaseProto::ResponseMsg parsed;
    // These bytes hold just a request id and the payload, so the partial parse is used, which does
    // not insist on required fields.
    ASSERT_TRUE(parsed.ParsePartialFromString(FromHex("08 01 D2 06 04 0A 02 08 01")));
    EXPECT_EQ(parsed.unknown_fields(), "");
    EXPECT_TRUE(parsed.GetExtension(key_range_locking_response).lock().acquired());
}

// A file that cannot be opened gives an empty string, not an exception; the caller then finds
// lines missing.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What this side writes, read by a decoder that compiles the same schema for Python's runtime:
// each request kind and each answer kind, field by field.
TEST(KeyRangeLockingMessagesTest, AnIndependentDecoderReadsEveryKind)
{
    RegisterKeyRangeLockingMessages();
    // kind selects the envelope that is written out and is also the first word of the line given
    // to the decoder. fill receives both envelopes and changes the one that kind names.
    struct Case
    {
        const char* kind;
        std::function<void(ServiceBaseProto::RequestMsg&, ServiceBaseProto::ResponseMsg&)> fill;
        const char* decoded;
    };
    const std::vector<Case> cases = {
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(LOCK);
             FillRange(*payload.mutable_lock()->add_ranges());
             ::LockRange& second = *payload.mutable_lock()->add_ranges();
             SetOwner(*second.mutable_owner(), 7, 2);
             // NIL, the empty end and the retention time of 0 are set explicitly, so the decoder
             // must print them. An unset field does not appear in its text at all.
             second.set_lock_type(NIL);
             // The length argument keeps the leading zero byte, which would otherwise end the
             // string.
             second.set_begin(std::string("\0\xFF", 2));
             second.set_end("");
             second.set_retention_time(0);
         },
         "type=LOCK lock={ranges={owner={node_id=7 lock_id=1} lock_type=EXCLUSIVE begin=4142 "
         "end=4143 retention_time=60} ranges={owner={node_id=7 lock_id=2} lock_type=NIL "
         "begin=00ff end= retention_time=0}}"},
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(LOCK);
             payload.mutable_lock();
         },
         "type=LOCK lock={}"},
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(UNLOCK);
             UnlockRange& range = *payload.mutable_unlock()->add_ranges();
             // 2^64 - 1, the largest lock id, shows that neither side narrows it or reads it as
             // negative.
             SetOwner(*range.mutable_owner(), 9, 18446744073709551615ULL);
             range.set_begin("A");
             range.set_end("B");
         },
         "type=UNLOCK unlock={ranges={owner={node_id=9 lock_id=18446744073709551615} begin=41 "
         "end=42}}"},
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(UNLOCK);
             SetOwner(*payload.mutable_unlock()->mutable_owner(), 7, 300);
         },
         "type=UNLOCK unlock={owner={node_id=7 lock_id=300}}"},
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(UNLOCK);
             payload.mutable_unlock()->set_node_id(7);
         },
         "type=UNLOCK unlock={node_id=7}"},
        {"request",
         [](auto& request, auto&) {
             auto& payload = *request.MutableExtension(key_range_locking_request);
             payload.set_type(RENEW_LOCK);
             payload.mutable_renew()->set_node_id(4294967295U);
         },
         "type=RENEW_LOCK renew={node_id=4294967295}"},
        {"request",
         [](auto& request, auto&) {
             request.MutableExtension(key_range_locking_request)->set_type(LIST_LOCKED_RANGES);
         },
         "type=LIST_LOCKED_RANGES"},
        {"response",
         [](auto&, auto& response) {
             response.MutableExtension(key_range_locking_response)
                 ->mutable_lock()
                 ->set_acquired(true);
         },
         "lock={acquired=true}"},
        {"response",
         [](auto&, auto& response) {
             ::LockRange& range = *response.MutableExtension(key_range_locking_response)
                                       ->mutable_list()
                                       ->add_ranges();
             SetOwner(*range.mutable_owner(), 3, 9);
             range.set_lock_type(PROTECTED_READ);
             range.set_begin("A");
             range.set_end("B");
             range.set_retention_time(5);
         },
         "list={ranges={owner={node_id=3 lock_id=9} lock_type=PROTECTED_READ begin=41 end=42 "
         "retention_time=5}}"},
    };

    ScratchFolder folder;
    const auto input = folder.Path() / "envelopes.txt";
    {
        // The enclosing block closes the stream, and so flushes it, before the decoder opens the
        // file.
        std::ofstream lines(input);
        for (const Case& c : cases)
        {
            ServiceBaseProto::RequestMsg request;
            request.set_request_id(1);
            request.set_client_major(3);
            request.set_client_minor(7);
            ServiceBaseProto::ResponseMsg response;
            response.set_request_id(1);
            response.mutable_error()->set_type(ServiceBaseProto::Success);
            response.set_server_major(3);
            response.set_server_minor(7);
            c.fill(request, response);
            // kind is a C string, so it is wrapped in std::string to compare text rather than
            // pointers.
            const std::string bytes = std::string(c.kind) == "request"
                                          ? request.SerializeAsString()
                                          : response.SerializeAsString();
            std::string hex = ToHex(bytes);
            // ToHex() puts spaces between the bytes. Without them each line is exactly two words,
            // the kind and the hex digits.
            std::erase(hex, ' ');
            lines << c.kind << ' ' << hex << '\n';
        }
    }
    const std::filesystem::path root = RepositoryRoot();
    const auto output = folder.Path() / "decoded.txt";
    // The decoder is given the source directory and the input file, and its output goes to
    // decoded.txt. A nonzero exit ends the test and shows that output as the reason.
    ASSERT_EQ(RunProgram({"/usr/bin/python3",
                          (root / "Core/Tests/KeyRangeLocking/key_range_lock_decoder.py").string(),
                          (root / "Core/Source").string(), input.string()},
                         output),
              0)
        << ReadFile(output);
    std::istringstream lines(ReadFile(output));
    std::string line;
    for (const Case& c : cases)
    {
        // Results are matched by position, one line for each envelope. A missing line ends the
        // test, since there would be nothing left to compare.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, c.decoded);
    }
    // The decoder must not print more lines than it was given envelopes.
    EXPECT_FALSE(std::getline(lines, line)) << line;
}

} // namespace
} // namespace KeyRangeLockingMessagesTestLocal
