#include "ObjectStore/Common/ErrorRetryPolicy.h"

#include "Common/Unicode/ToValidUtf8.h"

#include <array>
#include <string_view>

namespace ErrorRetryPolicyLocal {

// The providers whose stores flag each error's retriability; compared exactly, so that a
// provider text in another spelling falls back to retrying everything.
constexpr std::array<std::string_view, 5> providersWithReliableFlags = {"aws", "ibm", "azure",
                                                                        "gcp", "wasabi"};

} // namespace ErrorRetryPolicyLocal

bool ObjectStore::RetryAllErrors::ShouldRetry(const ObjectStoreException&) const
{
    return true;
}

bool ObjectStore::RetryOnlyRetriableErrors::ShouldRetry(const ObjectStoreException& error) const
{
    return error.retriable;
}

std::shared_ptr<ObjectStore::ErrorRetryPolicy>
ObjectStore::MakeErrorRetryPolicy(const std::string& provider)
{
    const std::string checked = ToValidUtf8(provider);
    for (const std::string_view known : ErrorRetryPolicyLocal::providersWithReliableFlags)
    {
        if (checked == known)
        {
            return std::make_shared<RetryOnlyRetriableErrors>();
        }
    }
    return std::make_shared<RetryAllErrors>();
}
