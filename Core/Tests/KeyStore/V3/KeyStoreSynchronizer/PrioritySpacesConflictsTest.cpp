/*
 * Runs one conflict strategy, built for key spaces 1 and 4, over a table of conflicting
 * transactions and checks both its answers and its log. Small helpers build the updates, set the
 * expected versions to zero and turn lists into text, so that results compare in order. The same
 * strategy object serves all the cases, and one log capture spans them, so the log checks after
 * the loop count over the whole table.
 */
#include "KeyStore/V3/KeyStoreSynchronizer/PrioritySpacesConflicts.h"

#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "Metadata/ConflictsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace PrioritySpacesConflictsTestLocal {
using namespace std::string_literals;
using MetadataTest::ConflictingTransactions;

// A put or a delete of the key (space, name).
KeyValueUpdate Update(KeyStoreOperation kind, std::uint8_t space, const std::string& name,
                      const Version& version)
{
    KeyValueUpdate update;
    update.kind = kind;
    update.key = MakeTuple(space, name);
    // A delete keeps the default value, since only a put has something to store.
    if (kind == KeyStoreOperation::Put)
    {
        update.value = MakeTuple(name + " value");
    }
    update.version = version;
    return update;
}

KeyValueUpdate Put(std::uint8_t space, const std::string& name, const Version& version)
{
    return Update(KeyStoreOperation::Put, space, name, version);
}

KeyValueUpdate Delete(std::uint8_t space, const std::string& name, const Version& version)
{
    return Update(KeyStoreOperation::Delete, space, name, version);
}

std::vector<std::string> Texts(const TransactionUpdates& updates)
{
    std::vector<std::string> texts;
    for (const KeyValueUpdate& update : updates)
    {
        texts.push_back(FormatKeyValueUpdate(update));
    }
    return texts;
}

// Takes a copy, so an input can be reused as the expected output with only its version reset: the
// strategy must hand back resolved updates without the versions they came with.
KeyValueUpdate Zeroed(KeyValueUpdate update)
{
    update.version = Version();
    return update;
}

TEST(PrioritySpacesConflictsTest, InPrioritySpacesTheHubsDeleteWinsAndOtherwiseOursStays)
{
    V3::PrioritySpacesConflicts strategy({1, 4});
    EXPECT_FALSE(static_cast<bool>(strategy.GetConflictFilter()));

    struct Case
    {
        const char* name;
        TransactionUpdates ours;
        TransactionUpdates theirs;
        // Empty: not handled.
        TransactionUpdates expected;
    };
    const Version our(7, 3);
    // Each side is ahead in one component (7 against 2, 9 against 3). The third case swaps the
    // two, so that a choice made by version would show.
    const Version their(2, 9);
    // In the fifth case the shared keys are b and a, in our order, although their side lists a
    // first. Our c has no counterpart and is absent from the result, while their x and y follow.
    // In the last case the pair in space 1 alone would go to their delete, but the pair in space 2
    // comes first.
    const std::vector<Case> cases = {
        {"their delete wins over our put",
         {Put(1, "a", our)},
         {Delete(1, "a", their)},
         {Zeroed(Delete(1, "a", their))}},
        {"their delete wins over our delete",
         {Delete(1, "a", our)},
         {Delete(1, "a", their)},
         {Zeroed(Delete(1, "a", their))}},
        {"our delete stays against their put, whatever the versions",
         {Delete(4, "a", their)},
         {Put(4, "a", our)},
         {Zeroed(Delete(4, "a", their))}},
        {"our put stays against their put",
         {Put(1, "a", Version(7, 1))},
         {Put(1, "a", Version(7, 2))},
         {Zeroed(Put(1, "a", Version(7, 1)))}},
        {"resolved keys in pair order, then their other updates in order",
         {Put(1, "b", our), Put(1, "c", our), Put(1, "a", our)},
         {Delete(1, "a", their), Put(1, "x", their), Put(1, "b", their), Put(1, "y", their)},
         {Zeroed(Put(1, "b", our)), Zeroed(Delete(1, "a", their)), Zeroed(Put(1, "x", their)),
          Zeroed(Put(1, "y", their))}},
        {"the first pair's space decides: outside, nothing is handled",
         {Put(2, "a", our), Put(1, "b", our)},
         {Delete(2, "a", their), Delete(1, "b", their)},
         {}},
    };
    LogCapture capture("Conflicts.PrioritySpaces", LogLevel::Info);
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        const ConflictingTransactions conflicts(entry.ours, entry.theirs);
        const std::vector<TransactionUpdates> result = strategy.ResolveConflict(conflicts);
        if (entry.expected.empty())
        {
            EXPECT_TRUE(result.empty());
            continue;
        }
        // Must stop the test on failure, because front() on an empty vector is undefined.
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(Texts(result.front()), Texts(entry.expected));
    }
    // Brief forms only: the value never reaches the information log.
    EXPECT_EQ(
        capture.Count(LogLevel::Info, "Resolved priority space conflict by using their side: " +
                                          FormatKeyValueUpdateBrief(Delete(1, "a", their))),
        3u);
    EXPECT_TRUE(
        capture.Contains(LogLevel::Info, "Resolved priority space conflict by using our side: " +
                                             FormatKeyValueUpdateBrief(Put(1, "b", our))));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // Put builds values such as "a value", so finding this word in a record would mean that a
        // value was logged.
        EXPECT_EQ(record.text.find("value"), std::string::npos) << record.text;
    }
}

} // namespace PrioritySpacesConflictsTestLocal
