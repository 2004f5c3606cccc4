/*
 * Pins down the object store exception family and the retry policies that read it. A table of
 * lambdas throws each listed type through THROW_EXCEPTION, and one loop catches it as
 * ObjectStoreException, reaches the wrapper for the text and asks both policies about the flag.
 * The other tests cover the failure kept inside a DependentOperationException and the choice of a
 * policy from a provider's name. The expected texts and flags are written out by hand, so a
 * changed default has to be changed here too.
 */
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace ObjectStoreExceptionsTestLocal {

struct FamilyCase
{
    std::string name;
    // Throws when called, not when the table is built, so the exception starts inside the loop's
    // try block.
    std::function<void()> raise;
    std::string text;
    bool retriable;
};

// Arguments after the exception, such as the key and the bucket name, are not part of the expected
// text. The DependentOperationException is made with a null dependency, which shows that its text
// and flag do not need one.
std::vector<FamilyCase> FamilyCases()
{
    return {
        {"base", [] { THROW_EXCEPTION(ObjectStoreException("Offline mode - cache full!", true)); },
         "Offline mode - cache full!", true},
        {"inaccessible", [] { THROW_EXCEPTION(ObjectStoreInaccessibleException()); },
         "Object store is not accessible.", true},
        {"object not found", [] { THROW_EXCEPTION(ObjectNotFoundException(), "key"); },
         "Object not found!", false},
        {"bucket not found", [] { THROW_EXCEPTION(BucketNotFoundException(), "bucket"); },
         "Bucket not found!", true},
        {"bucket not empty", [] { THROW_EXCEPTION(BucketNotEmptyException()); },
         "Bucket is not empty!", true},
        {"access denied", [] { THROW_EXCEPTION(ObjectStoreAccessDeniedException()); },
         "Access denied!", true},
        {"cancelled", [] { THROW_EXCEPTION(ObjectStoreOperationCancelledException()); },
         "Operation was cancelled!", true},
        {"connection reset", [] { THROW_EXCEPTION(ObjectStoreConnectionResetException()); },
         "Connection was reset, retrying on new connection.", false},
        {"dependent", [] { THROW_EXCEPTION(DependentOperationException(nullptr)); },
         "Dependent IO operation failure", true},
        {"injected", [] { THROW_EXCEPTION(ObjectStoreInjectedException()); }, "Injected failure!",
         true},
        {"auth",
         [] {
             THROW_EXCEPTION(ObjectStoreAuthException(
                 "Invalid object store credentials or insufficient privileges"));
         },
         "Invalid object store credentials or insufficient privileges", true},
        {"read-only",
         [] {
             THROW_EXCEPTION(ObjectStoreAccessException(
                 "PutObject is forbidden when accessing the object store in read-only mode."));
         },
         "PutObject is forbidden when accessing the object store in read-only mode.", true},
        {"expired url", [] { THROW_EXCEPTION(ExpiredPresignedUrlException()); },
         "Access Denied - Request has expired", false},
        {"no checksum", [] { THROW_EXCEPTION(HttpStoreInvalidChecksumException()); },
         "Failed to get checksum", false},
    };
}

// Every member is caught as the base, with its own text as what() of the wrapped class and the
// flag the retry policy reads; the retry policies answer from that flag alone.
TEST(ObjectStoreExceptionsTest, FamilyTextsFlagsAndPolicies)
{
    const ObjectStore::RetryAllErrors retryAll;
    const ObjectStore::RetryOnlyRetriableErrors retryRetriable;
    for (const FamilyCase& c : FamilyCases())
    {
        SCOPED_TRACE(c.name);
        try
        {
            // An exception outside the family would pass by the handler below and fail the test by
            // itself.
            c.raise();
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const ObjectStoreException& error)
        {
            // The static type is only the family base, so the wrapper is reached by a cast across
            // the thrown object; the assertion must come before the uses of the pointer.
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
            ASSERT_NE(wrapper, nullptr);
            EXPECT_EQ(std::string(wrapper->GetWhat()), c.text);
            EXPECT_EQ(error.retriable, c.retriable);
            // RetryAllErrors says yes even where the flag is false, as for a missing object, while
            // the other policy's answer equals the flag.
            EXPECT_TRUE(retryAll.ShouldRetry(error));
            EXPECT_EQ(retryRetriable.ShouldRetry(error), c.retriable);
            // Rethrown elsewhere (another actor), the copy keeps its flag.
            try
            {
                std::rethrow_exception(wrapper->CopyAsExceptionPtr());
            }
            catch (const ObjectStoreException& copy)
            {
                EXPECT_EQ(copy.retriable, c.retriable);
            }
        }
    }
}

TEST(ObjectStoreExceptionsTest, DependentOperationKeepsTheFailureItDependedOn)
{
    // Holds the caught exception beyond its handler, so that it can be handed on as a cause.
    std::exception_ptr cause;
    try
    {
        THROW_EXCEPTION(ObjectNotFoundException(), "blocks/7");
    }
    catch (...)
    {
        cause = std::current_exception();
    }
    const DependentOperationException dependent(cause);
    // True although the cause, an ObjectNotFoundException, is not retriable: the flag is not taken
    // over from the dependency.
    EXPECT_TRUE(dependent.retriable);
    // Rethrowing a null exception_ptr is undefined behaviour, so a null dependency has to end the
    // test here.
    ASSERT_TRUE(dependent.GetDependency());
    EXPECT_THROW(std::rethrow_exception(dependent.GetDependency()), ObjectNotFoundException);
}

// The five providers known to flag their errors get the flag-reading policy; any other spelling
// retries everything, so a provider text in capitals or with invalid UTF-8 never loses a retry.
TEST(ObjectStoreExceptionsTest, ProviderPolicy)
{
    struct Case
    {
        std::string provider;
        bool onlyRetriable;
    };
    const std::vector<Case> cases = {
        {"aws", true},        {"ibm", true},    {"azure", true},    {"gcp", true},
        {"wasabi", true},     {"AWS", false},   {"Azure", false},   {"aws ", false},
        {"", false},          {"minio", false}, {"aws\xff", false}, {"\xc3\x28", false},
        {"w\xe2\x82", false},
    };
    const ObjectNotFoundException notRetriable;
    const BucketNotFoundException retriable;
    for (const Case& c : cases)
    {
        // The quotes make the empty name and the trailing space visible in a failure message.
        SCOPED_TRACE("provider '" + c.provider + "'");
        const std::shared_ptr<ObjectStore::ErrorRetryPolicy> policy =
            ObjectStore::MakeErrorRetryPolicy(c.provider);
        ASSERT_TRUE(policy);
        EXPECT_EQ(dynamic_cast<const ObjectStore::RetryOnlyRetriableErrors*>(policy.get()) !=
                      nullptr,
                  c.onlyRetriable);
        // For "aws" the missing object is not retried, for "minio" it is; the missing bucket is
        // retried under both.
        EXPECT_EQ(policy->ShouldRetry(notRetriable), !c.onlyRetriable);
        EXPECT_TRUE(policy->ShouldRetry(retriable));
    }
}

} // namespace ObjectStoreExceptionsTestLocal
