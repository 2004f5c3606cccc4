/*
 * Drives the filespace initialisation helper against a scriptable store and checks what it does
 * when the store misbehaves. A table row arms faults on the store's control, the helper then runs
 * as a script on an actor, and the test compares the outcome, the store's call log, the captured
 * log records and the objects or buckets left behind. Faults have to be armed before the script
 * runs, and each row gets a world of its own because the call log and the armed faults live in the
 * store. The last test repeats the bucket creation on the real in-memory store.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "ObjectStore/Common/BucketNameHelper.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemInitBucketTestLocal {

using Control = StandInObjectStoreControl;
using Params = FileSystemInitParams;

// The helper is asked for this name even in a world that starts without the bucket; that mismatch
// is how the missing-bucket rows arise.
const std::string Bucket = StandInObjectStore::DefaultBucket;
const std::string CreateBucketRefusal =
    "Invalid object store credentials or insufficient privileges";

// A stand-in store (with `bucket` made unless empty) and an actor on whose fiber the helper's
// calls await, as an initializer's do.
class World
{
public:
    // The system is run once here so that the start-up of both actors is over before a test arms
    // faults or sends its script.
    explicit World(const std::string& bucket = Bucket)
        : store(system, nullptr, "StandInObjectStore", bucket)
        , caller(system.CreateActorOf(system.GetDefaultDispatcher(), "InitCaller",
                                      [] { return std::make_unique<ScriptedActor>(); }))
    {
        system.RunUntilIdle();
    }

    // Sends `function` to the caller's fiber and drives the system until nothing is left to do, so
    // the script has ended before its result is asked for. An exception thrown in the script comes
    // out of get(), which is how the tests see refusals. Since Run returns after the script has
    // ended, `function` may capture the test's locals by reference.
    template <typename Function>
    auto Run(Function function)
    {
        auto done = ActorsTest::SendScript(caller, function);
        system.RunUntilIdle();
        return done.get();
    }

    // The store's calls by method name, in order.
    std::vector<std::string> Methods()
    {
        // Repeated calls stay as repeated entries, so the helper's own write attempts can be
        // counted from the result.
        std::vector<std::string> methods;
        for (const Control::CallRecord& call : store.Control().CallLog())
        {
            methods.push_back(call.method);
        }
        return methods;
    }

    // Declared first, so built first and destroyed last: the store and the caller are both created
    // on this system.
    TestActorSystem system;
    StandInObjectStore store;
    ActorRef caller;
};

// The refusal `run` threw: its plain message and its thrower's function text, both empty when
// it threw nothing.
struct Refusal
{
    std::string message;
    std::string function;
};

// Catches the one exception type a refusal may have; anything else leaves this function and fails
// the test. A run that throws nothing gives an empty message, which matches none of the expected
// texts, so callers need no separate check that something was thrown.
Refusal AuthRefusal(const std::function<void()>& run)
{
    try
    {
        run();
    }
    catch (const ObjectStoreAuthException& error)
    {
        // The throw site is kept in a second base of the thrown object, not in the caught type, so
        // a cross-cast is needed to reach it. A null result means the error was thrown without the
        // wrapper.
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
        if (wrapped == nullptr || wrapped->function == nullptr)
        {
            ADD_FAILURE() << "thrown without its throw site";
            // The text is still returned, so the caller's comparison goes on and shows what was
            // thrown.
            return {error.what(), ""};
        }
        return {wrapped->GetWhat(), wrapped->function};
    }
    return {};
}

// `run` lets an error that is not the store's through unchanged, and `check` accepts it.
void ExpectPassedOn(const std::function<void()>& run,
                    const std::function<bool(const std::exception&)>& check)
{
    // Handlers are tried in order, so the object-store one has to stand before the general one;
    // the other way round, a converted error would reach `check` instead of being reported as
    // converted.
    try
    {
        run();
        ADD_FAILURE() << "passed";
    }
    catch (const ObjectStoreException&)
    {
        ADD_FAILURE() << "turned into an object-store error";
    }
    catch (const std::exception& error)
    {
        EXPECT_TRUE(check(error)) << error.what();
    }
}

// The plain message of a wrapped error.
std::string PlainMessage(const std::exception& error)
{
    // An error that carries no wrapper falls back to what(), so checks can use this for both
    // kinds.
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

// `times` must not be negative: the cast would turn it into a huge count.
std::vector<std::string> Repeated(const std::string& method, int times)
{
    return std::vector<std::string>(static_cast<std::size_t>(times), method);
}

// Takes `first` by value and appends to that copy, so shared lists such as WholeProbe stay as they
// are. Joining four PutObject entries with WholeProbe gives ten names, the first five of them
// PutObject.
std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Builds the thrower without throwing; the error arises when the store reaches the call it was
// armed for.
Control::ErrorThrower InternalError()
{
    return [] { THROW_EXCEPTION(InternalErrorException("stand-in internal error")); };
}

// Stands for a store that has no such operation. The helper must not treat this as a refusal by
// the store, so the rows using it expect the error unchanged.
Control::ErrorThrower NotImplemented()
{
    return [] { THROW_EXCEPTION(NotImplementedException()); };
}

// Write, read, list, read the metadata, delete, then read the metadata again. The second
// HeadObject has to fail: it proves that the delete took effect. There is one DeleteObject because
// the clean-up after the checks already removes the probe; a second one follows only when all
// checks passed and the clean-up failed.
const std::vector<std::string> WholeProbe = {"PutObject",  "GetObject",    "ListObjects",
                                             "HeadObject", "DeleteObject", "HeadObject"};

// Each way a store can fall short of what a filespace needs ends in the step that saw it, with the
// store's reason only in the log, and leaves no probe behind unless the store refused to remove
// it; the calls go out in the probe's order and each row's calls name the one probe object.
TEST(FileSystemInitProbeTest, EveryShortcomingEndsInItsStepAndTheProbeIsRemoved)
{
    enum class Outcome
    {
        Passes,
        Refused,  // ObjectStoreAuthException with `error`
        PassedOn, // the store's own exception, not an object-store error, unchanged
    };
    // The defaults describe a passing probe, so a row names just what departs from it. Designated
    // initialisers must follow the order of declaration, so a new field's place here decides its
    // place in the rows.
    struct Row
    {
        const char* name;
        std::function<void(Control&)> arm;
        std::vector<std::string> methods;
        Outcome outcome = Outcome::Passes;
        std::string error = {};
        // Fragments of records that must be logged, at their level.
        std::vector<std::pair<LogLevel, std::string>> logged = {};
        // Leading part of the probe's key, joined with a slash whatever it ends in, unless it is
        // empty.
        std::string prefix = "fs";
        bool listRequired = true;
        std::string worldBucket = Bucket;
        // Waits between write attempts, one fewer than the writes when the bucket never appears:
        // 20 writes, 19 pauses.
        std::size_t pauses = 0;
        // Whether the one probe object is still stored at the end, as when deletes are refused or
        // have no effect.
        bool probeLeft = false;
    };
    // Two rules run through the rows. A write is repeated only while the bucket is missing:
    // visible at the fifth write means four failures, four pauses and then the whole probe, while
    // a write refused for another reason ends after one call. Once the write has succeeded, every
    // later failure is followed by a clean-up delete, whose own failure is logged at Debug and
    // does not replace the error of the check that failed.
    const Row rows[] = {
        {.name = "a store that grants everything", .arm = {}, .methods = WholeProbe},
        {.name = "no list asked",
         .arm = {},
         .methods = {"PutObject", "GetObject", "HeadObject", "DeleteObject", "HeadObject"},
         .listRequired = false},
        {.name = "empty prefix", .arm = {}, .methods = WholeProbe, .prefix = ""},
        {.name = "a prefix ending in a slash gets another",
         .arm = {},
         .methods = WholeProbe,
         .prefix = "fs/"},
        {.name = "bucket visible at the fifth write",
         .arm = [](Control& c) { c.CreateBucketAtWrite(Bucket, 5); },
         .methods = Join(Repeated("PutObject", 4), WholeProbe),
         .worldBucket = "",
         .pauses = 4},
        {.name = "bucket never visible",
         .arm = {},
         .methods = Repeated("PutObject", 20),
         .outcome = Outcome::Refused,
         .error = "Operation PutObject failed!",
         .logged = {{LogLevel::Error, "Operation PutObject failed! Reason: Bucket not found!"}},
         .worldBucket = "",
         .pauses = 19},
        {.name = "write refused: nothing to remove",
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::PutObject, 1); },
         .methods = {"PutObject"},
         .outcome = Outcome::Refused,
         .error = "Operation PutObject failed!",
         .logged = {{LogLevel::Error,
                     "Operation PutObject failed! Reason: Stand-in object store failure"}}},
        {.name = "a changed byte",
         .arm = [](Control& c) { c.ChangeReadByte(2); },
         .methods = {"PutObject", "GetObject", "DeleteObject"},
         .outcome = Outcome::Refused,
         .error = "Operation GetObject failed!",
         .logged = {{LogLevel::Error,
                     "Reason: Received wrong data: 'bubket'; expected: 'bucket'"}}},
        {.name = "another object listed under the probe's name",
         .arm = [](Control& c) { c.ListPhantomObject("-other"); },
         .methods = {"PutObject", "GetObject", "ListObjects", "DeleteObject"},
         .outcome = Outcome::Refused,
         .error = "Operation ListObjects failed!",
         .logged = {{LogLevel::Error, "Reason: Received wrong number of objects: 2"}}},
        {.name = "metadata read refused",
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::HeadObject, 1); },
         .methods = {"PutObject", "GetObject", "ListObjects", "HeadObject", "DeleteObject"},
         .outcome = Outcome::Refused,
         .error = "Operation HeadObject failed!"},
        {.name = "deletes refused",
         .arm =
             [](Control& c) { c.FailNextCalls(StandInOperation::DeleteObject, Control::Forever); },
         .methods = {"PutObject", "GetObject", "ListObjects", "HeadObject", "DeleteObject",
                     "DeleteObject"},
         .outcome = Outcome::Refused,
         .error = "Operation DeleteObject failed!",
         .logged = {{LogLevel::Debug, "*** "},
                    {LogLevel::Error, "Operation DeleteObject failed! Reason: Stand-in"}},
         .probeLeft = true},
        {.name = "the clean-up fails, the second delete succeeds",
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::DeleteObject, 1); },
         .methods = Join({"PutObject", "GetObject", "ListObjects", "HeadObject", "DeleteObject"},
                         {"DeleteObject", "HeadObject"}),
         .logged = {{LogLevel::Debug, "*** "}}},
        {.name = "an internal error in the clean-up",
         .arm =
             [](Control& c) { c.FailNthCall(StandInOperation::DeleteObject, 1, InternalError()); },
         .methods = Join({"PutObject", "GetObject", "ListObjects", "HeadObject", "DeleteObject"},
                         {"DeleteObject", "HeadObject"}),
         .logged = {{LogLevel::Error, "InternalErrorException: "},
                    {LogLevel::Debug, "*** "},
                    {LogLevel::Debug, "stand-in internal error"}}},
        {.name = "a deleted object stays visible",
         .arm = [](Control& c) { c.KeepDeletedObjects(); },
         .methods = WholeProbe,
         .outcome = Outcome::Refused,
         .error = "Operation HeadObjectForDeletedObject expected to fail, but was successful!",
         .logged = {{LogLevel::Error, "expected to fail, but was successful!"}},
         .probeLeft = true},
        {.name = "the removal check fails otherwise",
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::HeadObject, 2); },
         .methods = WholeProbe,
         .outcome = Outcome::Refused,
         .error = "Operation HeadObjectForDeletedObject failed unexpected: Stand-in object store "
                  "failure"},
        {.name = "a failed check and a failing clean-up: the check's error, no second delete",
         .arm =
             [](Control& c) {
                 // Fails the read check, so there is an error to report before the clean-up
                 // starts.
                 c.ChangeReadByte(0);
                 // Makes the clean-up fail as well; the read's error must still be the one that
                 // comes out, and the probe stays behind.
                 c.FailNextCalls(StandInOperation::DeleteObject, Control::Forever);
             },
         .methods = {"PutObject", "GetObject", "DeleteObject"},
         .outcome = Outcome::Refused,
         .error = "Operation GetObject failed!",
         .logged = {{LogLevel::Debug, "*** "}},
         .probeLeft = true},
        {.name = "an error outside the object store passes, after the clean-up",
         .arm =
             [](Control& c) {
                 // Hits the read, when the probe object already exists, so the delete in the
                 // expected calls shows that the clean-up also runs for errors the helper does not
                 // convert.
                 c.FailNthCall(StandInOperation::GetObject, 1, Control::NonStoreError());
             },
         .methods = {"PutObject", "GetObject", "DeleteObject"},
         .outcome = Outcome::PassedOn,
         .error = "Stand-in failure outside the object store"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A fresh world per row keeps call counts right: a fault armed for the first or second
        // call counts from this row's start.
        World world(row.worldBucket);
        // Rows without faults leave `arm` empty, and calling an empty std::function would throw
        // std::bad_function_call.
        if (row.arm)
        {
            row.arm(world.store.Control());
        }
        // Must outlive `pause`, whose callback holds a reference to it.
        std::vector<std::chrono::seconds> pauses;
        // Takes the place of the real wait while in scope and notes the length asked for;
        // otherwise the row whose bucket never appears would sit through 19 one-second waits.
        const FileSystemInitHelper::ScopedProbePause pause(
            [&pauses](std::chrono::seconds length) { pauses.push_back(length); });
        // Started after the world is built and armed, so the records searched below come from the
        // probe.
        LogCapture capture;
        // Not run yet: the switch runs it once, inside the check that fits the expected outcome.
        const auto probe = [&] {
            world.Run([&] {
                FileSystemInitHelper::CheckObjectStorePermissions(world.store.GetActor(), Bucket,
                                                                  row.prefix, row.listRequired);
            });
        };
        switch (row.outcome)
        {
        case Outcome::Passes:
            EXPECT_NO_THROW(probe());
            // Looks for the text of a failed step, not for any Error record, because the row with
            // an internal error in its clean-up passes and still logs that error at this level.
            EXPECT_FALSE(capture.Contains(LogLevel::Error, "Operation "));
            break;
        case Outcome::Refused:
            EXPECT_EQ(AuthRefusal(probe).message, row.error);
            break;
        case Outcome::PassedOn:
            ExpectPassedOn(probe, [&](const std::exception& error) {
                return dynamic_cast<const std::runtime_error*>(&error) != nullptr &&
                       PlainMessage(error) == row.error;
            });
            break;
        }

        // The lists are compared whole, so an extra, missing or reordered call fails the row.
        EXPECT_EQ(world.Methods(), row.methods);
        const auto calls = world.store.Control().CallLog();
        // Has to be an ASSERT because front() on an empty log is undefined. It ends the whole
        // test, so later rows do not run.
        ASSERT_FALSE(calls.empty());
        const std::string& key = calls.front().key;
        if (row.prefix.empty())
        {
            EXPECT_EQ(key.size(), 36u) << key;
            EXPECT_EQ(key.find('/'), std::string::npos) << key;
        }
        else
        {
            // Prefix, slash, then 36 characters: 39 for "fs", and 40 for "fs/", whose key starts
            // with "fs//" because a trailing slash is not merged.
            EXPECT_EQ(key.size(), row.prefix.size() + 1 + 36) << key;
            // rfind from position 0 can match only at the start, so this is a starts-with test.
            EXPECT_EQ(key.rfind(row.prefix + "/", 0), 0u) << key;
        }
        for (const Control::CallRecord& call : calls)
        {
            EXPECT_EQ(call.bucket, Bucket) << call.method;
            EXPECT_EQ(call.key, key) << call.method;
            if (call.method == "PutObject")
            {
                // The helper repeats the write itself, with pauses. Retries inside the store on
                // top of that would multiply the attempts and delay the answer for a missing
                // bucket.
                EXPECT_EQ(call.retry, ObjectStoreRetryStrategy::None);
            }
            if (call.method == "GetObject")
            {
                EXPECT_EQ(call.retry, ObjectStoreRetryStrategy::Retry);
            }
        }
        // Compares the number of pauses and the length of each; a row with none expects an empty
        // list.
        EXPECT_EQ(pauses, std::vector<std::chrono::seconds>(row.pauses, std::chrono::seconds(1)));
        for (const auto& [level, fragment] : row.logged)
        {
            EXPECT_TRUE(capture.Contains(level, fragment)) << fragment;
        }
        // Reads the storage directly, which works even when the store refuses calls. A bucket that
        // was never made counts as holding no keys.
        EXPECT_EQ(world.store.Storage().Keys(Bucket).size(), row.probeLeft ? 1u : 0u);
    }
}

// Shows that the bucket name and the prefix both travel from the parameters into the probe, and
// that the name is handed back to the caller.
TEST(FileSystemInitProbeTest, TheExistingBucketComesFromTheParameters)
{
    World world;
    const std::string bucket = world.Run([&] {
        return FileSystemInitHelper::CheckBucketPermissions(
            {{"bucketName", Bucket}, {"objectPrefix", "tenant"}}, world.store.GetActor(), false);
    });
    EXPECT_EQ(bucket, Bucket);
    const auto calls = world.store.Control().CallLog();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().key.rfind("tenant/", 0), 0u) << calls.front().key;

    // No bucket named: refused before the store hears anything.
    World unnamed;
    // The missing name surfaces as the std::out_of_range of a map lookup, not as an object-store
    // error. The expected text, with its two spaces, is the wording of libc++'s std::map::at and
    // is compared character for character.
    ExpectPassedOn(
        [&] {
            unnamed.Run([&] {
                FileSystemInitHelper::CheckBucketPermissions({{"objectPrefix", "tenant"}},
                                                             unnamed.store.GetActor(), true);
            });
        },
        [](const std::exception& error) {
            return dynamic_cast<const std::out_of_range*>(&error) != nullptr &&
                   PlainMessage(error) == "map::at:  key not found";
        });
    // An empty log proves that the parameters are read before the first call to the store.
    EXPECT_TRUE(unnamed.Methods().empty());
}

// A bucket this call made goes again when the credentials fall short; one that was there stays;
// every object-store refusal reaches the caller as one text, thrown from CreateBucket.
TEST(FileSystemInitCreateBucketTest, RefusalsDeleteOnlyABucketMadeHere)
{
    enum class Outcome
    {
        Passes,
        Refused,
        PassedOn, // `passedOn` matches what came
    };
    // As in the probe's table, the fields keep declaration order and the defaults fit a run that
    // passes with the bucket in place afterwards.
    struct Row
    {
        const char* name;
        std::string worldBucket;
        Params params;
        std::function<void(Control&)> arm;
        std::vector<std::string> methods;
        Outcome outcome = Outcome::Passes;
        // Must be set when the outcome is PassedOn, as it is called on the caught error; the other
        // outcomes never use it.
        std::function<bool(const std::exception&)> passedOn = {};
        // Whether the bucket named by `returned` exists after the run.
        bool bucketAfter = true;
        std::vector<std::pair<LogLevel, std::string>> logged = {};
        // Fragments that must be absent at Notice, the level at which making and deleting a bucket
        // are logged.
        std::vector<std::string> notLogged = {};
        // Doubles as the name looked up in the storage afterwards, so rows that return nothing
        // still need it to name the bucket in question.
        std::string returned = Bucket;
    };
    // Fails the probe after its object was written, so the object has to be removed first and
    // then, if it was made here, the bucket.
    const auto failGet = [](Control& c) { c.FailNthCall(StandInOperation::GetObject, 1); };
    const auto isNotImplemented = [](const std::exception& e) {
        return dynamic_cast<const NotImplementedException*>(&e) != nullptr;
    };
    // The faults on bucket operations count across methods: BucketExists is the first,
    // CreateBucket the second and DeleteBucket the third. A row that arms number 2 therefore lets
    // the existence check through and hits the creation.
    const Row rows[] = {
        {.name = "an existing bucket passes",
         .worldBucket = Bucket,
         .params = {{"bucketName", Bucket}},
         .arm = {},
         .methods = Join({"BucketExists"}, WholeProbe),
         .logged = {{LogLevel::Info, "Using bucket with name: bucket"}}},
        {.name = "an existing bucket whose probe fails stays",
         .worldBucket = Bucket,
         .params = {{"bucketName", Bucket}, {"objectPrefix", "fs"}},
         .arm = failGet,
         .methods = {"BucketExists", "PutObject", "GetObject", "DeleteObject"},
         .outcome = Outcome::Refused,
         .logged = {{LogLevel::Error, "Operation GetObject failed! Reason: Stand-in"}},
         .notLogged = {"Deleted bucket with name: "}},
        {.name = "a created bucket whose probe fails is deleted",
         .worldBucket = "",
         .params = {{"bucketName", Bucket}},
         .arm = failGet,
         .methods = {"BucketExists", "CreateBucket", "PutObject", "GetObject", "DeleteObject",
                     "DeleteBucket"},
         .outcome = Outcome::Refused,
         .bucketAfter = false,
         .logged = {{LogLevel::Notice, "Created bucket with name: bucket"},
                    {LogLevel::Notice, "Deleted bucket with name: bucket"}}},
        {.name = "a created bucket that cannot be deleted stays, the refusal all the same",
         .worldBucket = "",
         .params = {{"bucketName", Bucket}},
         .arm =
             [](Control& c) {
                 // The failed read is what leads to the bucket's deletion at all; without it the
                 // third bucket operation would never be reached.
                 c.FailNthCall(StandInOperation::GetObject, 1);
                 c.FailNthCall(StandInOperation::BucketOperation, 3); // the deletion
             },
         .methods = {"BucketExists", "CreateBucket", "PutObject", "GetObject", "DeleteObject",
                     "DeleteBucket"},
         .outcome = Outcome::Refused,
         .logged = {{LogLevel::Debug, "*** "}},
         .notLogged = {"Deleted bucket with name: "}},
        {.name = "BucketExists failing creates nothing",
         .worldBucket = "",
         .params = {{"bucketName", Bucket}},
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::BucketOperation, 1); },
         .methods = {"BucketExists"},
         .outcome = Outcome::Refused,
         .bucketAfter = false,
         .logged = {{LogLevel::Error, "Operation BucketExists failed! Reason: Stand-in"}}},
        {.name = "CreateBucket refused",
         .worldBucket = "",
         .params = {{"bucketName", Bucket}},
         .arm = [](Control& c) { c.FailNthCall(StandInOperation::BucketOperation, 2); },
         .methods = {"BucketExists", "CreateBucket"},
         .outcome = Outcome::Refused,
         .bucketAfter = false,
         .logged = {{LogLevel::Error, "Operation CreateBucket failed! Reason: Stand-in"}}},
        {.name = "a store that cannot create buckets: its error passes, nothing written",
         .worldBucket = "",
         .params = {{"bucketName", Bucket}},
         .arm =
             [](Control& c) {
                 // Falls on CreateBucket. The error is not an object-store one, so it must not
                 // come out as the common refusal text, and no probe may be written.
                 c.FailNthCall(StandInOperation::BucketOperation, 2, NotImplemented());
             },
         .methods = {"BucketExists", "CreateBucket"},
         .outcome = Outcome::PassedOn,
         .passedOn = isNotImplemented,
         .bucketAfter = false},
        {.name = "an empty bucketName is used as given",
         .worldBucket = "",
         .params = {{"bucketName", ""}, {"fileSystemName", "files"}},
         .arm = {},
         .methods = Join({"BucketExists", "CreateBucket"}, WholeProbe),
         .returned = ""},
        {.name = "no bucketName: the store names the bucket, its failure passes",
         .worldBucket = "",
         .params = {{"fileSystemName", "files"}},
         .arm = {},
         .methods = {"ConstructBucketName"},
         .outcome = Outcome::PassedOn,
         .passedOn = isNotImplemented,
         .bucketAfter = false},
        {.name = "neither bucketName nor fileSystemName",
         .worldBucket = "",
         .params = {{"objectPrefix", "fs"}},
         .arm = {},
         .methods = {},
         .outcome = Outcome::PassedOn,
         .passedOn =
             [](const std::exception& e) {
                 // With no bucket name, the filespace's name is needed to derive one; its lookup
                 // fails first, so the store gets no call.
                 return dynamic_cast<const std::out_of_range*>(&e) != nullptr &&
                        PlainMessage(e) == "map::at:  key not found";
             },
         .bucketAfter = false},
    };
    // A fixed id, so that its text can be compared with what the store was handed for deriving a
    // name.
    const boost::uuids::uuid filespaceId =
        boost::uuids::string_generator()("0f1e2d3c-4b5a-4697-8877-665544332211");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        World world(row.worldBucket);
        if (row.arm)
        {
            row.arm(world.store.Control());
        }
        // No pause is replaced in this test: in each row that gets as far as writing, the bucket
        // exists by then, so the helper has nothing to wait for.
        LogCapture capture;
        // Set only when the call returns; the refusal and passed-on cases do not look at it.
        std::string returned;
        const auto create = [&] {
            returned = world.Run([&] {
                return FileSystemInitHelper::CreateBucket(row.params, world.store.GetActor(),
                                                          filespaceId, true);
            });
        };
        switch (row.outcome)
        {
        case Outcome::Passes:
            EXPECT_NO_THROW(create());
            EXPECT_EQ(returned, row.returned);
            break;
        case Outcome::Refused:
        {
            const Refusal refusal = AuthRefusal(create);
            EXPECT_EQ(refusal.message, CreateBucketRefusal);
            // The whole signature is compared, so a change to CreateBucket's parameters has to be
            // repeated here. It also pins where the refusal is thrown: in CreateBucket itself, not
            // in the probe that found the fault.
            EXPECT_EQ(refusal.function, "static string FileSystemInitHelper::CreateBucket(const "
                                        "FileSystemInitParams &, ActorRef, const uuid &, bool)");
            break;
        }
        case Outcome::PassedOn:
            ExpectPassedOn(create, row.passedOn);
            break;
        }
        EXPECT_EQ(world.Methods(), row.methods);
        // For the rows that fail, `returned` keeps its default, so this asks whether "bucket" was
        // left behind or removed.
        EXPECT_EQ(world.store.Storage().HasBucket(row.returned), row.bucketAfter);
        for (const auto& [level, fragment] : row.logged)
        {
            EXPECT_TRUE(capture.Contains(level, fragment)) << fragment;
        }
        for (const std::string& fragment : row.notLogged)
        {
            EXPECT_FALSE(capture.Contains(LogLevel::Notice, fragment)) << fragment;
        }
        // Picks out the single row in which the store is asked to name the bucket. The record of
        // that call holds the filespace's name in its bucket field and the id's text in its key
        // field.
        if (row.methods == std::vector<std::string>{"ConstructBucketName"})
        {
            const auto call = world.store.Control().CallLog().front();
            EXPECT_EQ(call.bucket, "files");
            EXPECT_EQ(call.key, "0f1e2d3c-4b5a-4697-8877-665544332211");
        }
    }
}

// The whole road on the in-memory store: the bucket named after the filespace by the store's
// rule, created, proved, and nothing of the probe left in it.
TEST(FileSystemInitCreateBucketTest, MemObjectStoreGetsADerivedBucketAndNoProbeObject)
{
    World world;
    TestActorSystem& system = world.system;
    const ActorRef store = system.CreateActorOf(&system.GetDispatcher(), "MemObjectStore", [] {
        return std::make_unique<MemObjectStore>(std::string());
    });
    const boost::uuids::uuid filespaceId =
        boost::uuids::string_generator()("a1b2c3d4-e5f6-4789-9abc-def012345678");
    // Leaves out bucketName, which is what sends CreateBucket to the store for a derived name.
    const Params params{{"fileSystemName", "Team Files"}, {"objectPrefix", "fs"}};

    const std::string bucket = world.Run(
        [&] { return FileSystemInitHelper::CreateBucket(params, store, filespaceId, true); });

    // The expected name comes from the shared naming helper, so this proves that the rule is
    // applied to the right name and id, not what the rule itself produces.
    EXPECT_EQ(bucket, BucketNameHelper::ConstructBucketName("Team Files",
                                                            boost::uuids::to_string(filespaceId)));
    EXPECT_TRUE(
        ActorsTest::Call(system, store, &ObjectStore::BucketExists, bucket, std::string("fs")));
    // Asked after CreateBucket has returned, so an empty list means that the probe's clean-up
    // really took its object out of this store.
    EXPECT_TRUE(ActorsTest::Call(system, store, &ObjectStore::ListObjects, bucket, std::string(),
                                 static_cast<ListObjectsContext*>(nullptr))
                    .empty());
}

} // namespace FileSystemInitBucketTestLocal
