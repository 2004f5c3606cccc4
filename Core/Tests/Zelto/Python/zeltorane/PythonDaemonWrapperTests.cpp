// The native side of the Python Daemon: the configuration layers it builds from the dictionary,
// the open-files limit, the state rules of start and stop, and the status map.

#include "Common/KilledChild.h"
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace PythonDaemonWrapperTestsLocal {

using Dictionary = std::map<std::string, std::string>;

// A private folder for the daemon's root and configuration, removed afterwards.
struct TempFolder
{
    // The process id keeps parallel test processes apart and the counter, raised before it is
    // used, keeps the folders of one process apart: the first one of process 4711 ends in
    // "4711-1", the second in "4711-2".
    TempFolder()
        : path(std::filesystem::temp_directory_path() /
               ("zt-python-wrapper-" + std::to_string(::getpid()) + "-" + std::to_string(++count)))
    {
        std::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        // With the error code overload a failed removal is swallowed; an exception leaving the
        // destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // emplace inserts only where the key is absent, so a value passed in `extra` wins over the one
    // given here. Both paths lie below the folder, whose removal therefore takes the daemon's
    // files along.
    Dictionary Settings(Dictionary extra = {}) const
    {
        extra.emplace("rootPath", (path / "root").string());
        extra.emplace("configPath", (path / "config").string());
        extra.emplace("ephemeral", "true");
        extra.emplace("memfs", "true");
        extra.emplace("restEndpoint", "127.0.0.1");
        return extra;
    }
    std::filesystem::path path;
    static inline int count = 0;
};

// Sets or clears an environment variable for one test.
class ScopedEnvironment
{
public:
    // A null value clears the variable, while "" sets it to an empty text, which is a different
    // state. The name is kept as a pointer, so it has to outlive the object, as a literal does.
    ScopedEnvironment(const char* name, const char* value)
        : name(name)
    {
        // The old value is copied before anything is changed: the pointer from getenv may become
        // invalid with the next setenv or unsetenv.
        if (const char* old = std::getenv(name))
        {
            saved = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // A variable that was absent before is removed again instead of being left behind as an empty
    // text.
    ~ScopedEnvironment() { saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name); }

private:
    const char* name;
    std::optional<std::string> saved;
};

// Returns the message for the caller to compare. Without an exception it records a failure and
// returns an empty text; an exception that is no std::runtime_error passes through and fails the
// test.
std::string ExpectRuntimeError(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    ADD_FAILURE() << "no runtime error";
    return "";
}

} // namespace PythonDaemonWrapperTestsLocal

using namespace PythonDaemonWrapperTestsLocal;

TEST(PythonDaemonWrapperTest, DictionaryOverridesPropertiesButNotThePaths)
{
    // Without a "configPath" in the dictionary the expected paths fall back to the working
    // directory, so it is read at run time.
    const std::string cwd = std::filesystem::current_path().string();
    // Cleared so that a value from the surrounding shell cannot displace the default address
    // expected in the first case.
    const ScopedEnvironment environment("ZELTORANE_WEBSERVICE_URL", nullptr);
    struct Case
    {
        Dictionary dictionary;
        std::map<std::string, std::string> expected;
    };
    // The first case gives the root alone and so shows the defaults; the second overrides them. In
    // both, a path gains a closing slash ("/data/zr" becomes "/data/zr/") and "application.dir"
    // follows "configPath", not "rootPath".
    const Case cases[] = {
        {{{"rootPath", "/data/zr"}},
         {{"rootPath", "/data/zr/"},
          {"configPath", cwd + "/"},
          {"application.dir", cwd + "/"},
          {"logFormat", "default"},
          {"fs.cache.size", "1024"},
          {"application.executableBaseName", "PythonZeltorane"},
          {"telemetry.component", "ZeltoPythonSDK"},
          {"webservice.url", PythonDaemonWrapper::DefaultWebServiceUrl}}},
        {{{"rootPath", "x"},
          {"configPath", "/etc/zr"},
          {"logFormat", "json"},
          {"fs.cache.size", "7"},
          {"instanceId", "3"}},
         {{"rootPath", "x/"},
          {"configPath", "/etc/zr/"},
          {"application.dir", "/etc/zr/"},
          {"logFormat", "json"},
          {"fs.cache.size", "7"},
          {"instanceId", "3"}}},
    };
    for (const Case& testCase : cases)
    {
        PythonDaemonWrapper wrapper(testCase.dictionary);
        auto& configuration = wrapper.GetConfiguration();
        for (const auto& [key, value] : testCase.expected)
        {
            // The fallback text turns a missing key into a readable mismatch; getString without
            // one would throw and end the loop.
            EXPECT_EQ(configuration.getString(key, "<absent>"), value) << key;
        }
        // Writes land in the dictionary's layer, in front of the properties.
        configuration.setString("logFormat", "plain");
        EXPECT_EQ(configuration.getString("logFormat"), "plain");
    }
}

TEST(PythonDaemonWrapperTest, WebServiceUrlComesFromDictionaryThenEnvironmentThenDefault)
{
    {
        const ScopedEnvironment environment("ZELTORANE_WEBSERVICE_URL", "http://env/api/v2");
        // The temporary wrapper lives until the end of the full expression, so the configuration
        // is still there while the value is read.
        EXPECT_EQ(PythonDaemonWrapper(Dictionary{{"webservice.url", "http://dict/api/v2"}})
                      .GetConfiguration()
                      .getString("webservice.url"),
                  "http://dict/api/v2");
        EXPECT_EQ(PythonDaemonWrapper(Dictionary{}).GetConfiguration().getString("webservice.url"),
                  "http://env/api/v2");
    }
    // A variable that is set but empty counts as not set, and the default applies.
    const ScopedEnvironment empty("ZELTORANE_WEBSERVICE_URL", "");
    EXPECT_EQ(PythonDaemonWrapper(Dictionary{}).GetConfiguration().getString("webservice.url"),
              PythonDaemonWrapper::DefaultWebServiceUrl);
}

TEST(PythonDaemonWrapperTest, OpenFilesLimitAbove100000IsLowered)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "raising the hard open-files limit needs root";
    }
    for (const rlim_t soft : {rlim_t{200000}, rlim_t{4096}})
    {
        // The limit belongs to the process, so each value is tried in a child and the test process
        // keeps its own limit.
        KilledChild child([soft](int reportFd) {
            rlimit limits{soft, 200000};
            // The sentinel says the limit could not be raised for the test.
            uint64_t result = UINT64_MAX;
            if (::setrlimit(RLIMIT_NOFILE, &limits) == 0)
            {
                // Constructing the wrapper is enough to adjust the limit; the daemon is never
                // started here. The limit is read back while the wrapper still exists.
                PythonDaemonWrapper wrapper(Dictionary{});
                ::getrlimit(RLIMIT_NOFILE, &limits);
                result = limits.rlim_cur;
            }
            [[maybe_unused]] auto written = ::write(reportFd, &result, sizeof(result));
            ::_exit(0);
        });
        uint64_t after = 0;
        ASSERT_TRUE(child.Read(after));
        if (after == UINT64_MAX)
        {
            GTEST_SKIP() << "the hard open-files limit cannot be raised here";
        }
        // The adjustment works downwards only: 200000 becomes 100000, while 4096 stays as it is
        // and is not raised to the bound.
        EXPECT_EQ(after, soft == 200000 ? 100000u : 4096u) << soft;
    }
}

TEST(PythonDaemonWrapperTest, StateRulesOfStartAndStopAndTheStatusMap)
{
    // Declared before the wrapper and so destroyed after it: the folder is removed only once the
    // daemon that uses it is gone.
    TempFolder folder;
    PythonDaemonWrapper wrapper(folder.Settings());
    const std::map<std::string, std::string> fresh{
        {"authenticated", "false"}, {"linked", "false"}, {"running", "false"}};
    // The whole map is compared, so an additional or a missing key fails as well as a wrong value.
    EXPECT_EQ(wrapper.GetStatus(), fresh);
    EXPECT_EQ(ExpectRuntimeError([&] { wrapper.Stop(); }),
              "Daemon is not running. Call Start() first.");

    wrapper.Start();
    EXPECT_TRUE(wrapper.IsRunning());
    EXPECT_FALSE(wrapper.IsLinked());
    EXPECT_EQ(wrapper.GetStatus().at("running"), "true");
    // The refused second start must leave the running daemon alone, which the stop that follows
    // relies on.
    EXPECT_EQ(ExpectRuntimeError([&] { wrapper.Start(); }),
              "Daemon is already running. Call Stop() first.");

    wrapper.Stop();
    EXPECT_FALSE(wrapper.IsRunning());
    // A stopped daemon starts again on the same object.
    wrapper.Start();
    wrapper.Stop();
    // After two rounds of start and stop the map equals that of an unused wrapper, so no state is
    // left over.
    EXPECT_EQ(wrapper.GetStatus(), fresh);
}

TEST(PythonDaemonWrapperTest, ResolveLocalhostReplacesOnlyTheFirstOccurrenceWhenAsked)
{
    // The switch is read once per process; whichever way this process has it, the result
    // follows that one reading.
    const bool resolving = PythonDaemonWrapper::ResolveLocalhost("localhost") == "127.0.0.1";
    // Sets the variable to the opposite of the reading already taken. The expectations still
    // follow `resolving`, so code that read the variable again on each call would fail here.
    const ScopedEnvironment flipped("ZELTORANE_RESOLVE_LOCALHOST", resolving ? nullptr : "1");
    EXPECT_EQ(PythonDaemonWrapper::ResolveLocalhost("http://localhost:8/localhost"),
              resolving ? "http://127.0.0.1:8/localhost" : "http://localhost:8/localhost");
    // An address without "localhost" comes back unchanged under either setting.
    EXPECT_EQ(PythonDaemonWrapper::ResolveLocalhost("https://host/api"), "https://host/api");
}
