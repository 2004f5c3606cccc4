/*
 * Tests how MetaStoreVersion::Resolve settles conflicts between our updates and theirs. Equal puts
 * are no conflict; otherwise the registered strategies are tried in order, and if none answers,
 * the policy picks between a default resolver and an exception. The fixture connects the version
 * stage to ActorProvider, which runs the matching StrategyActor on a test actor system and returns
 * its groups of updates. Each group becomes one set appended to out, which Describe turns into
 * text, while Seen fetches from the actor what it was asked. Strategies have to be registered, and
 * a provider set, before Resolve is called.
 */
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/BriefTexts.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/ConflictResolutionProvider.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "VersionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConflictResolutionTestLocal {

using namespace VersionTest;

namespace {
// A strategy actor: notes what it was asked and answers with its configured groups.
class StrategyActor : public ScriptedActor, public ResolutionStrategy
{
public:
    // Answers the same for any conflict. An empty answer means that the strategy declines, and the
    // next matching one gets its turn.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override
    {
        seen.push_back(conflicts.GetConflicts());
        return answer;
    }

    // Gives no filter, as the tests pass one to RegisterResolutionStrategy directly.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override { return {}; }

    std::vector<TransactionUpdates> answer;
    std::vector<TransactionConflicts> seen;
};

// Stands in for the store's actor: asks the strategy actor on the test actor system.
class ActorProvider : public ConflictResolutionProvider
{
public:
    explicit ActorProvider(TestActorSystem& system)
        : system(system)
    {}

    // Runs the strategy inside its own actor and waits for the result. The lambda can hold
    // conflicts by reference because this call does not return before the lambda has finished.
    std::vector<TransactionUpdates>
    RequestResolution(TransactionConflictsProvider& conflicts,
                      std::shared_ptr<ActorRefBase> strategy) override
    {
        return ActorsTest::RunInActor<StrategyActor>(
            system, strategy,
            [&conflicts](StrategyActor& actor) { return actor.ResolveConflict(conflicts); });
    }

private:
    TestActorSystem& system;
};

// Puts the version 9:9 on each update. The resolved sets show their times as not set, so a
// strategy's version is not carried into them.
KeyValueUpdate Update(KeyStoreOperation kind, const std::string& key, const std::string& value)
{
    return KeyValueUpdate{kind, T(key), T(value), Version(9, 9)};
}

// Builds a record in state 0, modified by our node unless told otherwise. Passing nullopt leaves
// the value without an mTime, which is logged as version 0:0.
BoxedKeyValue Live(const std::string& key, const std::string& value,
                   std::optional<Version> mTime = Version(OurNode, 1))
{
    return BoxedKeyValue(AppKey(key), Value(value, mTime, 0));
}

// State 1 marks the record as deleted, but it keeps the value "last", so tests can follow that
// text into the conflicts and check that it stays out of the Info log.
BoxedKeyValue Deleted(const std::string& key)
{
    return BoxedKeyValue(AppKey(key), Value("last", Version(OurNode, 1), 1));
}

ConflictedKeyPair Pair(BoxedKeyValue ours, BoxedKeyValue theirs)
{
    return ConflictedKeyPair{Version(OurNode, 1), std::move(ours), std::move(theirs)};
}

// One line per update of every set: "<set index> <kind> <key> -> <value text>".
std::vector<std::string> Describe(const std::vector<MetaStoreUpdates>& sets)
{
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < sets.size(); ++index)
    {
        // Also checks the origin of each set, so any test that describes its result confirms that
        // resolved updates count as local ones.
        EXPECT_EQ(sets[index].GetOrigin(), MetaStoreUpdates::UpdateOrigin::Local);
        for (const MetaStoreUpdate& update : sets[index])
        {
            lines.push_back(std::to_string(index) + " " + GetUpdateKindName(update.kind) + " " +
                            update.key.ToString() + " -> " + update.value.ToString());
        }
    }
    return lines;
}

class ConflictResolutionTest : public ::testing::Test
{
protected:
    ConflictResolutionTest()
        : provider(system)
        , version(Logger("MetaStore"), OurNode, 0)
    {
        version.SetConflictResolutionProvider(&provider);
    }

    // The factory keeps its own copy of the answer, so the actor does not depend on this call's
    // argument. Running the system until it is idle finishes the creation before the test goes on.
    ActorRef CreateStrategy(const std::string& name, std::vector<TransactionUpdates> answer)
    {
        ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), name, [answer] {
            auto strategy = std::make_unique<StrategyActor>();
            strategy->answer = answer;
            return strategy;
        });
        system.RunUntilIdle();
        return actor;
    }

    // Reads the list inside the actor and returns a copy, so the test does not touch the actor's
    // state from outside.
    std::vector<TransactionConflicts> Seen(const ActorRef& strategy)
    {
        return ActorsTest::RunInActor<StrategyActor>(
            system, strategy, [](StrategyActor& actor) { return actor.seen; });
    }

    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // "a" accepts the key "a" and refuses "b". An empty prefix accepts every text key.
    static std::function<bool(const ConstTuple&)> KeysStartingWith(const std::string& prefix)
    {
        return [prefix](const ConstTuple& key) {
            return key.Get(0).TextAsString().rfind(prefix, 0) == 0;
        };
    }

    // Lists both sides of each pair among the updates as well, as if the pairs were all that each
    // side had changed. Results are added to out, so a test that resolves twice clears it in
    // between.
    bool Resolve(std::vector<ConflictedKeyPair> pairs,
                 ConflictResolutionPolicy policy = ConflictResolutionPolicy::UseDefault)
    {
        std::vector<BoxedKeyValue> ours;
        std::vector<BoxedKeyValue> theirs;
        for (const ConflictedKeyPair& pair : pairs)
        {
            ours.push_back(pair.ours);
            theirs.push_back(pair.theirs);
        }
        return version.Resolve(std::move(pairs), std::move(ours), std::move(theirs), policy, &out);
    }

    // Declared before the provider, which is built from it and keeps a reference; the version in
    // turn points to the provider. Destruction runs the other way round, so neither is left
    // without what it uses.
    TestActorSystem system;
    ActorProvider provider;
    MetaStoreVersion version;
    std::vector<MetaStoreUpdates> out;
};

TEST_F(ConflictResolutionTest, EqualPutsAreNoConflict)
{
    // Accepts any key and has an answer ready, so if the equal pair were taken for a conflict, it
    // would show in out, in the log and in Seen.
    const ActorRef strategy =
        CreateStrategy("Everything", {{Update(KeyStoreOperation::Put, "x", "y")}});
    version.RegisterResolutionStrategy([](const ConstTuple&) { return true; }, strategy);
    LogCapture capture("MetaStore.Version");
    // Equal values count as equal whatever their times.
    EXPECT_FALSE(Resolve({Pair(Live("a", "same"), Live("a", "same", Version(2, 5)))}));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(capture.GetRecords().empty());
    EXPECT_TRUE(Seen(strategy).empty());
}

TEST_F(ConflictResolutionTest, ConflictsGoToTheFirstStrategyWhoseFilterMatches)
{
    const ActorRef forA = CreateStrategy("ForA", {{Update(KeyStoreOperation::Put, "a", "fromA")}});
    const ActorRef declining = CreateStrategy("Declining", {});
    const ActorRef forAll =
        CreateStrategy("ForAll", {{Update(KeyStoreOperation::Delete, "x", "")},
                                  {Update(KeyStoreOperation::Put, "y", "fromAll")}});
    // The returned numbers are handles for a later removal. They follow the order of registration,
    // which is also the order in which filters are tried.
    EXPECT_EQ(version.RegisterResolutionStrategy(KeysStartingWith("a"), forA), 0u);
    EXPECT_EQ(version.RegisterResolutionStrategy(KeysStartingWith("b"), declining), 1u);
    EXPECT_EQ(version.RegisterResolutionStrategy(KeysStartingWith(""), forAll), 2u);

    // The filter sees each pair's unboxed key until one passes.
    EXPECT_TRUE(
        Resolve({Pair(Live("c", "1"), Live("c", "2")), Pair(Live("a", "1"), Deleted("a"))}));
    // ForA refuses c but accepts a, and one accepted key is enough to give it the whole batch.
    // ForAll would have accepted c, yet it comes later and is not asked. The result holds ForA's
    // answer alone, with nothing added for c.
    EXPECT_EQ(Describe(out),
              std::vector<std::string>{"0 put [App|1](\"a\") -> ((\"fromA\"), sTime=__not_set__, "
                                       "mTime=__not_set__, __not_set__)"});
    ASSERT_EQ(Seen(forA).size(), 1u);
    // Both pairs are handed over; a delete is the deleted side, the version is the mTime.
    const TransactionConflicts seen = Seen(forA)[0];
    ASSERT_EQ(seen.size(), 2u);
    // The second half of a pair is their side: state 1 has become DELETE, the old value is kept,
    // and 7:1 is the mTime given by Deleted.
    EXPECT_EQ(FormatKeyValueUpdate(seen[1].second),
              "KeyValueUpdate2(DELETE, (\"a\") -> (\"last\"), 7:1)");
    EXPECT_TRUE(Seen(forAll).empty());

    // A strategy that answers nothing passes the conflicts on.
    out.clear();
    // ForA refuses b, Declining accepts it but returns no groups, and so ForAll is asked.
    EXPECT_TRUE(Resolve({Pair(Live("b", "1"), Live("b", "2"))}));
    EXPECT_EQ(Seen(declining).size(), 1u);
    // Two groups in the answer give two sets, numbered 0 and 1. The delete comes out without any
    // value, though the strategy's update had one.
    EXPECT_EQ(
        Describe(out),
        (std::vector<std::string>{
            "0 delete [App|1](\"x\") -> ((), sTime=__not_set__, mTime=__not_set__, __not_set__)",
            "1 put [App|1](\"y\") -> ((\"fromAll\"), sTime=__not_set__, "
            "mTime=__not_set__, __not_set__)"}));

    // A removed strategy is asked no more.
    version.DeregisterResolutionStrategy(0);
    out.clear();
    // With ForA gone, the key a falls through to ForAll, whose count goes from 1 to 2.
    EXPECT_TRUE(Resolve({Pair(Live("a", "1"), Live("a", "2"))}));
    EXPECT_EQ(Seen(forA).size(), 1u);
    EXPECT_EQ(Seen(forAll).size(), 2u);
    // The new handle is 3, not the freed 0, so an old handle cannot come to mean another strategy.
    EXPECT_EQ(version.RegisterResolutionStrategy(KeysStartingWith("z"), forA), 3u);
}

TEST_F(ConflictResolutionTest, WithoutAStrategyTheDefaultResolverDecides)
{
    const ActorRef other = CreateStrategy("Other", {{Update(KeyStoreOperation::Put, "x", "y")}});
    // The filter fits none of the keys below. This shows that the default resolver steps in when
    // no filter matches, and not just when the list is empty.
    version.RegisterResolutionStrategy(KeysStartingWith("zzz"), other);
    LogCapture capture("MetaStore.Version");
    std::vector<ConflictedKeyPair> pairs;
    pairs.push_back(Pair(Live("both", "ours"), Live("both", "theirs", std::nullopt)));
    pairs.push_back(Pair(Deleted("gone"), Live("gone", "theirs")));
    pairs.push_back(Pair(Deleted("twice"), Deleted("twice")));
    // These lists differ from the pairs on purpose. "extra" is theirs without a conflict and has
    // to appear in the result; "mine" is ours alone and leaves no line there.
    std::vector<BoxedKeyValue> ours{Live("both", "ours"), Live("mine", "m")};
    std::vector<BoxedKeyValue> theirs{Live("both", "theirs"), Live("extra", "e")};
    // Of the three pairs, "both" takes their value. "gone" becomes a delete although they still
    // have it, since our delete wins, and "twice" stays deleted.
    EXPECT_TRUE(version.Resolve(std::move(pairs), std::move(ours), std::move(theirs),
                                ConflictResolutionPolicy::UseDefault, &out));
    // Their updates outside the conflicts, then theirs for each conflict unless we deleted.
    EXPECT_EQ(
        Describe(out),
        (std::vector<std::string>{
            "0 put [App|1](\"both\") -> ((\"theirs\"), sTime=__not_set__, mTime=__not_set__, "
            "__not_set__)",
            "0 put [App|1](\"extra\") -> ((\"e\"), sTime=__not_set__, mTime=__not_set__, "
            "__not_set__)",
            "0 delete [App|1](\"gone\") -> ((), sTime=__not_set__, mTime=__not_set__, __not_set__)",
            "0 delete [App|1](\"twice\") -> ((), sTime=__not_set__, mTime=__not_set__, "
            "__not_set__)"}));
    EXPECT_TRUE(Seen(other).empty());
    // Two deletes are a conflict too; a value without mTime shows the zero version. Whole
    // values only at trace level: at info, keys, kinds, value lengths and versions.
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Conflict detected our=KeyValueUpdate2(DELETE, "
                                                  "(\"twice\") -> (\"last\"), 7:1), their="));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "(\"both\") -> (\"theirs\"), 0:0)"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Conflict detected our=KeyValueUpdate2(DELETE, "
                                                 "(\"twice\"), "));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "(\"both\"), "));
    // The two Info checks above prove that there are such records, so this loop cannot pass for
    // lack of anything to look at. It searches for the two values used in the pairs.
    for (const auto& record : capture.GetRecords())
    {
        if (record.level == LogLevel::Info)
        {
            EXPECT_EQ(record.text.find("theirs"), std::string::npos) << record.text;
            EXPECT_EQ(record.text.find("last"), std::string::npos) << record.text;
        }
    }
}

TEST_F(ConflictResolutionTest, RejectPolicyThrowsWithOurKeyValuesAndAppendsNothing)
{
    // Something has to be in the list beforehand, or the checks at the end could not tell "left
    // alone" from "emptied".
    out.emplace_back().AddPut(AppKey("earlier"), Value("v"));
    LogCapture capture("MetaStore.Version");
    // A plain try block gives access to the caught error, whose key values and text are both
    // examined.
    try
    {
        Resolve({Pair(Live("a", "1"), Live("a", "2"))}, ConflictResolutionPolicy::Reject);
        // Reached when Resolve returns normally. It records the failure without leaving the test,
        // so the checks below still run.
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const ConflictExtendedException& error)
    {
        ASSERT_EQ(error.GetKeyValues().size(), 1u);
        // The exception carries our side of the conflict, so the caller learns which of its own
        // writes were refused.
        EXPECT_EQ(error.GetKeyValues()[0].key, AppKey("a"));
        // Keys, versions and lengths only: values hold file names.
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  BriefTexts::KeyValue(Live("a", "1")) + "; ");
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Rejecting conflicts"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Size(), 1u);
}

TEST_F(ConflictResolutionTest, BadInputFailsClearlyAndChangesNothing)
{
    const ActorRef strategy = CreateStrategy("All", {{Update(KeyStoreOperation::Put, "x", "y")}});
    // The empty prefix accepts every key, so this strategy would be asked if bad input got that
    // far; Seen below shows that it was not.
    version.RegisterResolutionStrategy(KeysStartingWith(""), strategy);

    // A missing output list is reported at once, even though the pair by itself could be resolved.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  version.Resolve({Pair(Live("a", "1"), Live("a", "2"))}, {}, {},
                                  ConflictResolutionPolicy::UseDefault, nullptr);
              }),
              "No list for the resolved updates.");

    const Tuple plain = T("not boxed");
    // Wraps a plain tuple as if it were a boxed value, so the type is right and the content is
    // not.
    BoxedKeyValue malformed(
        AppKey("a"), BoxedValue(ConstBoxedValue(ConstTuple(plain.GetData(), plain.GetSize()))));
    // Malformed content is found in a conflicting pair, and in the next check also among our
    // updates when there is no pair at all.
    EXPECT_THROW(Resolve({Pair(malformed, Live("a", "2"))}), BadValueException);
    EXPECT_THROW(version.Resolve({}, {malformed}, {}, ConflictResolutionPolicy::UseDefault, &out),
                 BadValueException);
    EXPECT_TRUE(Seen(strategy).empty());

    // A matching strategy cannot be asked without a provider; nobody else decides in its place.
    version.SetConflictResolutionProvider(nullptr);
    // The default resolver could settle this pair, but the strategy has claimed the key. Falling
    // back would quietly overrule it, so Resolve throws.
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { Resolve({Pair(Live("a", "1"), Live("a", "2"))}); }),
              "A conflict resolution strategy matches but no provider is set.");

    version.SetConflictResolutionProvider(&provider);
    // Registers an empty filter function. The strategy with handle 0 accepts every key and would
    // be chosen first, so it has to be removed for the empty filter to be reached.
    version.RegisterResolutionStrategy({}, strategy);
    version.DeregisterResolutionStrategy(0);
    // Calling an empty std::function throws std::bad_function_call, and Resolve lets it through to
    // the caller and does not treat the filter as one that refused.
    EXPECT_THROW(Resolve({Pair(Live("a", "1"), Live("a", "2"))}), std::bad_function_call);
    EXPECT_TRUE(out.empty());
}

// Registers through the store but resolves on the version stage, so an answer from the strategy
// proves that the store passed the registration down.
TEST_F(ConflictResolutionTest, StrategiesRegisteredThroughTheStoreReachTheVersionStage)
{
    VersionStore chain(MakeMemKeyStore());
    chain.version->SetConflictResolutionProvider(&provider);
    const ActorRef strategy =
        CreateStrategy("ViaStore", {{Update(KeyStoreOperation::Put, "k", "resolved")}});
    EXPECT_EQ(chain.store.RegisterResolutionStrategy(KeysStartingWith("k"), strategy), 0u);
    std::vector<ConflictedKeyPair> pairs;
    pairs.push_back(Pair(Live("k", "1"), Live("k", "2")));
    // Reject does not throw here, because a strategy that answers comes before the policy. Both
    // update lists are empty, so the pair alone is enough to start a resolution.
    EXPECT_TRUE(
        chain.version->Resolve(std::move(pairs), {}, {}, ConflictResolutionPolicy::Reject, &out));
    EXPECT_EQ(Seen(strategy).size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].begin()->value.GetValue().ToString(), "(\"resolved\")");
}
} // namespace

TEST_F(ConflictResolutionTest, RegistrationsDuringAResolutionDoNotDisturbIt)
{
    // The store's owner serves other messages while it waits for a strategy: here the wait
    // registers enough strategies to move the list, and removes the one being asked.
    class InterleavingProvider : public ConflictResolutionProvider
    {
    public:
        InterleavingProvider(ActorProvider& inner, MetaStoreVersion& version, ActorRef other)
            : inner(inner)
            , version(version)
            , other(std::move(other))
        {}

        std::vector<TransactionUpdates>
        RequestResolution(TransactionConflictsProvider& conflicts,
                          std::shared_ptr<ActorRefBase> strategy) override
        {
            // These filters refuse every key, so the added entries can move the list in memory but
            // cannot be picked themselves.
            for (int index = 0; index < 64; ++index)
            {
                version.RegisterResolutionStrategy([](const ConstTuple&) { return false; }, other);
            }
            // Removes the strategy whose answer is being awaited; the shared_ptr argument still
            // holds its actor for the inner call. The provider is asked twice, so the second time
            // handle 0 is already gone and removing it again must do no harm.
            version.DeregisterResolutionStrategy(0);
            return inner.RequestResolution(conflicts, std::move(strategy));
        }

    private:
        ActorProvider& inner;
        MetaStoreVersion& version;
        ActorRef other;
    };

    const ActorRef declining = CreateStrategy("Declining", {});
    const ActorRef forAll =
        CreateStrategy("ForAll", {{Update(KeyStoreOperation::Put, "a", "fromAll")}});
    // Takes handle 0, the one the provider removes, and declines, so Resolve has to go on through
    // a list that changed while it waited.
    version.RegisterResolutionStrategy(KeysStartingWith(""), declining);
    version.RegisterResolutionStrategy(KeysStartingWith(""), forAll);
    InterleavingProvider interleaving(provider, version, declining);
    version.SetConflictResolutionProvider(&interleaving);

    EXPECT_TRUE(Resolve({Pair(Live("a", "1"), Live("a", "2"))}));
    // Declining is also the actor behind the 64 added entries of each round, so a count of 1 shows
    // that none of those was asked.
    EXPECT_EQ(Seen(declining).size(), 1u);
    ASSERT_EQ(Seen(forAll).size(), 1u);
    EXPECT_EQ(Describe(out),
              std::vector<std::string>{"0 put [App|1](\"a\") -> ((\"fromAll\"), sTime=__not_set__, "
                                       "mTime=__not_set__, __not_set__)"});
    // The interleaving provider is a local of this test, while the version belongs to the fixture
    // and lives longer, so the pointer is set back before the local goes.
    version.SetConflictResolutionProvider(&provider);
}

} // namespace ConflictResolutionTestLocal
