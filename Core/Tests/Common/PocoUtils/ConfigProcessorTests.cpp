/*
 * Runs ConfigProcessor against a scratch folder and checks both the layer it keeps in memory and
 * the JSON file it writes. The fixture starts a layered configuration with one map that supplies
 * the config folder and base name; the processor adds a JSON layer, which tests change while a
 * Transaction is open. Ending the transaction saves the layer, and the file is then read back
 * apart from the processor. Failures are judged by exception type, by message and by the log
 * records of the logger the processor is given.
 */
#include "../LogCapture.h"
#include "../ScopedFileSizeLimit.h"
#include "../ThrownMessage.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/PocoUtils/ConfigProcessor.h"

#include <Poco/Exception.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConfigProcessorTestsLocal {

namespace {
namespace fs = std::filesystem;

const std::string loggerName = "ConfigProcessorTest";

class ConfigProcessorTest : public testing::Test
{
protected:
    // Members are initialised in declaration order, so root is ready when configFolder is derived
    // from it. The process id keeps test processes that run side by side out of each other's
    // folder.
    ConfigProcessorTest()
        : root(fs::temp_directory_path() / ("ConfigProcessorTest-" + std::to_string(getpid())))
        , configFolder(root / "a" / "b")
        , configuration(new Poco::Util::LayeredConfiguration)
        , application(new Poco::Util::MapConfiguration)
    {
        // A killed run can leave this folder behind and its process id can come round again. Only
        // root is created here; the two levels below it are left for the processor to create.
        fs::remove_all(root);
        fs::create_directories(root);
        application->setString("configPath", configFolder.string());
        application->setString("application.baseName", "zeltorane");
        configuration->add(application, 0, true);
    }

    // Processors are local to the test bodies and gone by now, so no late save can bring the
    // folder back.
    ~ConfigProcessorTest() override { fs::remove_all(root); }

    // Returns the whole content byte for byte; a file that cannot be opened reads as an empty
    // string.
    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // The value the file holds for key, read by a fresh JSON parser.
    static std::string FileValue(const fs::path& path, const std::string& key)
    {
        Poco::AutoPtr<Poco::Util::JSONConfiguration> file =
            new Poco::Util::JSONConfiguration(path.string());
        // The default tells an absent key from one that is present with an empty value.
        return file->getString(key, "<absent>");
    }

    // Holds only while application.baseName is the constructor's "zeltorane" and no
    // executableBaseName is set.
    fs::path ConfigFile() const { return configFolder / "zeltorane.json"; }

    fs::path root;
    fs::path configFolder;
    LogCapture capture{loggerName};
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> configuration;
    Poco::AutoPtr<Poco::Util::MapConfiguration> application;
};

TEST_F(ConfigProcessorTest, ConfigFileIsNamedAfterTheExecutable)
{
    struct Case
    {
        // An empty executableBaseName means that the property is left unset, not that it is set to
        // an empty string.
        std::string baseName;
        std::string executableBaseName;
        std::string expectedFile;
    };
    // The second row shows that the executable's name wins over the base name, the third that an
    // extension is dropped: "tool.bin" gives "tool.json".
    const Case cases[] = {
        {"zeltorane", "", "zeltorane.json"},
        {"zeltorane", "daemon", "daemon.json"},
        {"tool.bin", "", "tool.json"},
    };
    for (const auto& test : cases)
    {
        application->setString("application.baseName", test.baseName);
        // The rows share one configuration, so without this "daemon" from the second row would
        // still decide the file name in the third.
        application->remove("application.executableBaseName");
        if (!test.executableBaseName.empty())
        {
            application->setString("application.executableBaseName", test.executableBaseName);
        }
        ConfigProcessor processor(*configuration, loggerName);
        EXPECT_TRUE(fs::is_directory(configFolder)); // created with its parents
        for (const auto& created : {configFolder, configFolder.parent_path()})
        {
            // The comparison is exact: 0700 passes, while 0755 would fail. The parent is checked
            // too because the processor had to create it as well.
            EXPECT_EQ(fs::status(created).permissions(), fs::perms::owner_all) << created;
        }
        EXPECT_EQ(fs::path(processor.GetConfigFile().toString()), configFolder / test.expectedFile);
    }
}

TEST_F(ConfigProcessorTest, InvalidConfigPathFailsConstruction)
{
    std::ofstream(root / "plain") << "x";
    application->setString("configPath", (root / "plain").string());
    // The exception carries only a general message; which path was wrong is told by the log alone,
    // so both are checked.
    EXPECT_EQ(ThrownMessage<InitException>(
                  [&] { ConfigProcessor processor(*configuration, loggerName); }),
              "Initialization error.");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, " is not a valid config path."));

    // A folder that cannot be created below a plain file.
    capture.Clear();
    application->setString("configPath", (root / "plain" / "sub").string());
    EXPECT_THROW(ConfigProcessor(*configuration, loggerName), InitException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to create the config directory "));

    application->remove("configPath");
    // With no path at all, Poco's own exception for an absent property comes through instead of an
    // InitException.
    EXPECT_THROW(ConfigProcessor(*configuration, loggerName), Poco::NotFoundException);
}

TEST_F(ConfigProcessorTest, LoadReportsMissingAndMalformedFiles)
{
    ConfigProcessor processor(*configuration, loggerName);
    EXPECT_FALSE(processor.Load());
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "No configuration file found at "));
    // Load returns false for a missing and for a broken file alike; the log level tells them
    // apart, so a first start must leave no error record.
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_NE(record.level, LogLevel::Error) << record.text;
    }

    {
        // Closing this scope saves the layer, which puts a value in memory before the file is
        // spoiled.
        ConfigProcessor::Transaction transaction(&processor);
        processor.GetLayer()->setString("kept", "yes");
    }
    std::ofstream(ConfigFile()) << "{ \"truncated\": ";
    EXPECT_FALSE(processor.Load());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to load configuration: "));
    // A failed parse must not clear or half replace what the layer already held.
    EXPECT_EQ(processor.GetLayer()->getString("kept"), "yes");
}

TEST_F(ConfigProcessorTest, ChangesOutsideATransactionAreRefused)
{
    ConfigProcessor processor(*configuration, loggerName);
    auto layer = processor.GetLayer();

    EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { layer->setString("token", "v"); }),
              "Changing config property without a transaction.");
    // The refusal comes before the value is stored, so nothing has to be undone.
    EXPECT_FALSE(layer->hasProperty("token"));

    {
        ConfigProcessor::Transaction transaction(&processor);
        layer->setString("token", "v");
        configuration->setString("mount", "/mnt/x"); // reaches the JSON layer, the first writable
    }
    EXPECT_EQ(layer->getString("mount"), "/mnt/x");
    // A value that landed in the map instead would be readable through the process configuration
    // but never reach the file.
    EXPECT_FALSE(application->hasProperty("mount"));
    EXPECT_EQ(FileValue(ConfigFile(), "token"), "v");
    EXPECT_EQ(FileValue(ConfigFile(), "mount"), "/mnt/x");

    // A removal through the process configuration goes through the layer's events.
    EXPECT_THROW(configuration->remove("token"), AssertionFailedException);
    EXPECT_EQ(layer->getString("token"), "v");

    // This version of the configuration library announces a value set through the process
    // configuration on the layer too, so it is refused as well.
    EXPECT_THROW(configuration->setString("port", "8080"), AssertionFailedException);
    EXPECT_FALSE(layer->hasProperty("port"));
    {
        ConfigProcessor::Transaction transaction(&processor);
        configuration->remove("token");
        configuration->setString("port", "8080");
    }
    EXPECT_EQ(FileValue(ConfigFile(), "port"), "8080");
    EXPECT_EQ(FileValue(ConfigFile(), "token"), "<absent>");

    // The next run reads what this one saved.
    Poco::AutoPtr<Poco::Util::LayeredConfiguration> nextRun = new Poco::Util::LayeredConfiguration;
    // The same map leads the second processor to the same file. Since the map holds no "mount",
    // the value found below can only come from Load.
    nextRun->add(application, 0, true);
    ConfigProcessor next(*nextRun, loggerName);
    EXPECT_TRUE(next.Load());
    EXPECT_EQ(nextRun->getString("mount"), "/mnt/x");
}

TEST_F(ConfigProcessorTest, TransactionLifecycle)
{
    {
        // Without a processor Commit does nothing and may be repeated, unlike on a real
        // transaction, where a second call throws.
        ConfigProcessor::Transaction inert(nullptr);
        inert.Commit();
        inert.Commit();
    }
    EXPECT_FALSE(fs::exists(ConfigFile()));

    ConfigProcessor processor(*configuration, loggerName);
    {
        ConfigProcessor::Transaction first(&processor);
        // The second constructor throws, so its destructor never runs and cannot end the first
        // transaction.
        EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                      [&] { ConfigProcessor::Transaction second(&processor); }),
                  "Another transaction is in progress.");
        processor.GetLayer()->setInt("attempts", 3); // the first is still usable
        // Commit ends the transaction although the object lives on: from here a further Commit and
        // any change to the layer are refused.
        first.Commit();
        EXPECT_EQ(FileValue(ConfigFile(), "attempts"), "3");
        EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { first.Commit(); }),
                  "Transaction is not active");
        EXPECT_THROW(processor.GetLayer()->setInt("attempts", 4), AssertionFailedException);
    }
    ConfigProcessor::Transaction third(&processor); // the processor is free again

    struct stat status
    {};
    ASSERT_EQ(stat(ConfigFile().c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
    // file must be exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(ConfigProcessorTest, FailedSaveKeepsTheOldFile)
{
    ConfigProcessor processor(*configuration, loggerName);
    {
        ConfigProcessor::Transaction transaction(&processor);
        processor.GetLayer()->setString("token", "old");
    }
    const std::string saved = Read(ConfigFile());
    // At 64 KiB the value is far beyond the limit of the old file's size plus 10 bytes, so the
    // save must fail.
    const std::string large(64 * 1024, 'x');

    // An explicit commit reports the failure; the transaction has ended all the same.
    {
        ConfigProcessor::Transaction transaction(&processor);
        processor.GetLayer()->setString("token", large);
        ScopedFileSizeLimit fullDisk(saved.size() + 10);
        EXPECT_THROW(transaction.Commit(), IoException);
    }
    EXPECT_EQ(Read(ConfigFile()), saved);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to save configuration: "));

    // The destructor only logs.
    capture.Clear();
    {
        // Declared before the transaction, so it is destroyed after it and the limit still holds
        // while the transaction's destructor saves.
        ScopedFileSizeLimit fullDisk(saved.size() + 10);
        ConfigProcessor::Transaction transaction(&processor);
        processor.GetLayer()->setString("other", large);
    }
    EXPECT_EQ(Read(ConfigFile()), saved);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to save configuration: "));
    // One entry means that the failed saves left no partial file beside the real one.
    EXPECT_EQ(std::distance(fs::directory_iterator(configFolder), fs::directory_iterator()), 1);

    // The changes stay in memory and reach the file once it can be written.
    {
        // An empty transaction is enough, because ending it saves the whole layer, including the
        // changes left over from the failed saves.
        ConfigProcessor::Transaction transaction(&processor);
    }
    EXPECT_EQ(FileValue(ConfigFile(), "token"), large);
}

} // namespace

} // namespace ConfigProcessorTestsLocal
