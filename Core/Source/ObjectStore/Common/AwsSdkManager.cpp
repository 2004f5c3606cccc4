/*
 * Counts the users of libcurl's global state under one mutex: the first InitApi sets it up with
 * the log bridge, and the last ShutdownApi tears both down.
 */
#include "ObjectStore/Common/AwsSdkManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <curl/curl.h>

#include <cstdint>
#include <mutex>

namespace {

std::mutex managerMutex;
uint64_t users = 0;
std::shared_ptr<AwsLogger> bridge;

} // namespace

void AwsSdkManager::InitApi()
{
    std::lock_guard lock(managerMutex);
    if (users > 0)
    {
        ++users;
        return;
    }
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
    {
        THROW_EXCEPTION(InitException(std::string("HTTP layer initialisation failed: ") +
                                      curl_easy_strerror(result)));
    }
    // Set only after libcurl succeeded; a failure leaves the count at 0, so the next call tries
    // again.
    bridge = std::make_shared<AwsLogger>();
    users = 1;
}

void AwsSdkManager::ShutdownApi()
{
    std::lock_guard lock(managerMutex);
    // A surplus shutdown is ignored; the unsigned count would otherwise wrap.
    if (users == 0)
    {
        return;
    }
    if (--users == 0)
    {
        curl_global_cleanup();
        bridge.reset();
    }
}

bool AwsSdkManager::IsInitialized()
{
    std::lock_guard lock(managerMutex);
    return users > 0;
}

std::shared_ptr<AwsLogger> AwsSdkManager::GetLogger()
{
    std::lock_guard lock(managerMutex);
    // Null while there are no users.
    return bridge;
}
