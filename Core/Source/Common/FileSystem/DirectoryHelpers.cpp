/*
 * Wraps Boost.Filesystem calls for probing, removing and splitting paths. The two removal
 * functions share one retry loop and differ only in the Boost call they pass to it; the probe uses
 * the error_code overloads instead and turns failures into false.
 */
#include "Common/FileSystem/DirectoryHelpers.h"

#include "Common/Log/Logger.h"

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <exception>
#include <thread>

namespace {

constexpr const char* WritableProbeName = "___zelto_writable_dir_test_";

template <typename Remove>
bool RetryRemoval(const boost::filesystem::path& path, std::uint32_t maximumAttempts,
                  std::uint64_t delayMilliseconds, Remove remove)
{
    // The limit is tested after a failed try, so maximumAttempts counts retries: 2 gives up to
    // three tries and two waits, and 0 gives one try with no wait. No wait follows the last
    // failure.
    for (std::uint32_t attempt = 0;; ++attempt)
    {
        try
        {
            remove(path);
            return true;
        }
        catch (const std::exception& e)
        {
            const Logger& log = GetDefaultLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Cannot delete path: ", path, ", reason: '", e.what(),
                        "'. Current attempt: ", attempt, ", max attempts: ", maximumAttempts,
                        ", timeout between retries: ", delayMilliseconds, "ms.");
            }
        }
        if (attempt >= maximumAttempts)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMilliseconds));
    }
}

} // namespace

bool IsWritableDirectory(const boost::filesystem::path& dir)
{
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(boost::filesystem::status(dir, error)))
    {
        return false;
    }
    const boost::filesystem::path probe = dir / WritableProbeName;
    // A probe directory left by an interrupted run is no error here, and the removal below then
    // still tests write access.
    boost::filesystem::create_directory(probe, error);
    if (error)
    {
        return false;
    }
    boost::filesystem::remove(probe, error);
    return !error;
}

bool RemoveWithRetries(const boost::filesystem::path& path, std::uint32_t maximumAttempts,
                       std::uint64_t delayMilliseconds)
{
    // The lambda must call the throwing overload: the loop recognises failure only by an
    // exception, so an error_code version would count as success. The returned bool is dropped
    // because an absent path counts as removed.
    return RetryRemoval(
        path, maximumAttempts, delayMilliseconds,
        [](const boost::filesystem::path& target) { boost::filesystem::remove(target); });
}

bool RemoveAllWithRetries(const boost::filesystem::path& path, std::uint32_t maximumAttempts,
                          std::uint64_t delayMilliseconds)
{
    return RetryRemoval(
        path, maximumAttempts, delayMilliseconds,
        [](const boost::filesystem::path& target) { boost::filesystem::remove_all(target); });
}

std::vector<std::string> SplitPathElements(const std::string& text)
{
    std::vector<std::string> elements;
    // The root is an element of its own: "/a/b" gives "/", "a" and "b". Empty text gives an empty
    // list.
    for (const boost::filesystem::path& element : boost::filesystem::path(text))
    {
        elements.push_back(element.string());
    }
    return elements;
}
