/*
 * Checks how ProcessLMDBReturnCode turns an LMDB status into an exception. Success returns
 * quietly, corruption statuses tell the fatal error handler before throwing, and a full map or
 * full disk has an exception type of its own. Any other status tested throws the type given as
 * template argument, with LMDB's text for the status as its message.
 */
#include "KeyStore/LMDBStore/LMDBErrors.h"

#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LMDBErrorsTestLocal {

namespace {

using Mapping = std::function<void(int, const KeyStoreFatalErrorHandler&)>;

// Wraps the instantiations in one function type so that a test can loop over them; the name
// identifies the failing one in the output.
const std::vector<std::pair<std::string, Mapping>>& Instances()
{
    static const std::vector<std::pair<std::string, Mapping>> instances{
        {"IoException", &ProcessLMDBReturnCode<IoException>},
        {"InitException", &ProcessLMDBReturnCode<InitException>},
        {"KeyStoreCommitException", &ProcessLMDBReturnCode<KeyStoreCommitException>},
    };
    return instances;
}

TEST(LMDBErrorsTest, SuccessReturnsWithoutCallingTheHandler)
{
    int calls = 0;
    const KeyStoreFatalErrorHandler handler = [&](const std::string&) { ++calls; };
    for (const auto& [name, mapping] : Instances())
    {
        EXPECT_NO_THROW(mapping(MDB_SUCCESS, handler)) << name;
    }
    EXPECT_EQ(calls, 0);
}

TEST(LMDBErrorsTest, CorruptionCallsTheHandlerFirstThenThrows)
{
    for (const int status : {MDB_CORRUPTED, MDB_PAGE_NOTFOUND, MDB_INVALID})
    {
        // An empty handler is allowed: the corruption error is thrown all the same.
        EXPECT_EQ(ThrownMessage<DataCorruptedException>(
                      [&] { ProcessLMDBReturnCode<IoException>(status, {}); }),
                  mdb_strerror(status));

        std::vector<std::string> told;
        EXPECT_THROW(ProcessLMDBReturnCode<InitException>(
                         status, [&](const std::string& text) { told.push_back(text); }),
                     DataCorruptedException);
        // Comparing the whole vector also proves that the handler ran exactly once.
        EXPECT_EQ(told, std::vector<std::string>{mdb_strerror(status)});
    }

    // The handler's own exception replaces the corruption error.
    EXPECT_THROW(ProcessLMDBReturnCode<IoException>(
                     MDB_CORRUPTED, [](const std::string&) { throw std::logic_error("handler"); }),
                 std::logic_error);
}

TEST(LMDBErrorsTest, DedicatedStatusesIgnoreTheInstance)
{
    for (const auto& [name, mapping] : Instances())
    {
        EXPECT_THROW(mapping(MDB_MAP_FULL, {}), MapFullException) << name;
        // ENOSPC is a system errno value rather than one of LMDB's own codes; mdb_strerror gives a
        // text for both kinds.
        EXPECT_EQ(ThrownMessage<NotEnoughDiskSpaceException>([&] { mapping(ENOSPC, {}); }),
                  mdb_strerror(ENOSPC))
            << name;
    }
}

// Each case pairs a status with a different template argument, covering LMDB's own codes as well
// as the errno value EIO.
TEST(LMDBErrorsTest, OtherStatusesThrowTheInstance)
{
    EXPECT_EQ(ThrownMessage<IoException>(
                  [] { ProcessLMDBReturnCode<IoException>(MDB_READERS_FULL, {}); }),
              mdb_strerror(MDB_READERS_FULL));
    EXPECT_EQ(ThrownMessage<InitException>(
                  [] { ProcessLMDBReturnCode<InitException>(MDB_VERSION_MISMATCH, {}); }),
              mdb_strerror(MDB_VERSION_MISMATCH));
    EXPECT_EQ(ThrownMessage<KeyStoreCommitException>(
                  [] { ProcessLMDBReturnCode<KeyStoreCommitException>(EIO, {}); }),
              mdb_strerror(EIO));
}

} // namespace

} // namespace LMDBErrorsTestLocal
