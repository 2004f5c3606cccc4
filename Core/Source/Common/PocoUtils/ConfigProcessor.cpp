/*
 * Keeps changeable settings in a JSON layer of the application's layered configuration and writes
 * that layer, not the other ones, to a file. The layer's change events are refused unless a
 * Transaction is open, and a second one cannot open meanwhile. Ending a transaction saves the
 * layer: Commit passes a failure on to the caller, while the destructor logs it and carries on.
 * Nothing is rolled back, so a transaction left without Commit, even through an exception, still
 * saves its changes. The constructor does not read the file; that takes a call to Load.
 */
#include "Common/PocoUtils/ConfigProcessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"
#include "Common/FileSystem/ConfinedFolder.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Util/JSONConfiguration.h>
#include <Poco/Util/LayeredConfiguration.h>

namespace {
// The library searches layers in ascending order of priority, so values here hide those of layers
// with a higher number, such as the default 0.
constexpr int layerPriority = -500;
} // namespace

ConfigProcessor::Transaction::Transaction(ConfigProcessor* processor)
    : processor(processor)
{
    if (processor != nullptr)
    {
        processor->OnBeginTransaction(*this);
        // Set only after the processor has accepted the transaction; if that call throws,
        // construction fails and the destructor does not run.
        active = true;
    }
}

ConfigProcessor::Transaction::~Transaction()
{
    if (processor == nullptr || !active)
    {
        return;
    }
    active = false;
    try
    {
        processor->EndTransaction(*this);
    }
    catch (...)
    {
        if (processor->IsEnabled(LogLevel::Error))
        {
            processor->Log(LogLevel::Error, CurrentExceptionToString());
        }
        return;
    }
    processor->Save();
}

void ConfigProcessor::Transaction::Commit()
{
    if (processor == nullptr)
    {
        return;
    }
    if (!active)
    {
        THROW_EXCEPTION(AssertionFailedException("Transaction is not active"));
    }
    // Cleared before the save, so that the destructor does not end the transaction a second time
    // when saving throws.
    active = false;
    processor->OnCommitTransaction(*this);
}

ConfigProcessor::ConfigProcessor(Poco::Util::LayeredConfiguration& configuration,
                                 const std::string& loggerName)
    : Logger(loggerName)
    , configuration(&configuration)
{
    // Runs before the layer is added: if it throws, no destructor follows, and the shared
    // configuration holds nothing that would need removing.
    SetConfigPath();
    layer = new Poco::Util::JSONConfiguration;
    configuration.add(layer, layerPriority, true);
    layer->propertyChanging += Poco::delegate(this, &ConfigProcessor::OnPropertyChanging);
    layer->propertyRemoving += Poco::delegate(this, &ConfigProcessor::OnPropertyRemoving);
}

ConfigProcessor::~ConfigProcessor()
{
    // The delegates hold a plain pointer to this object, so they have to go before it does, even
    // if the layer lives on.
    layer->propertyChanging -= Poco::delegate(this, &ConfigProcessor::OnPropertyChanging);
    layer->propertyRemoving -= Poco::delegate(this, &ConfigProcessor::OnPropertyRemoving);
    configuration->removeConfiguration(layer);
}

void ConfigProcessor::SetConfigPath()
{
    Poco::Path folder(configuration->getString("configPath"));
    // Makes the last part a folder even without a trailing slash. "/etc/app" and the base name
    // "server" give "/etc/app/server.json"; otherwise "app" would count as the file name and be
    // replaced.
    folder.makeDirectory();
    Poco::File folderFile(folder);
    if (!folderFile.exists())
    {
        try
        {
            // Owner only, missing parents included: the folder holds keys and tokens.
            ConfinedFolder created(folder.toString());
        }
        catch (const IoException&)
        {
            if (IsEnabled(LogLevel::Error))
            {
                Log(LogLevel::Error, "Failed to create the config directory ", folder.toString(),
                    ": ", CurrentExceptionToString("", ExceptionDetails::Brief));
            }
            THROW_EXCEPTION(InitException(), folder.toString());
        }
    }
    if (!folderFile.isDirectory() && !folderFile.isDevice())
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, folder.toString(), " is not a valid config path.");
        }
        THROW_EXCEPTION(InitException(), folder.toString());
    }
    const char* baseNameKey = configuration->hasProperty("application.executableBaseName")
                                  ? "application.executableBaseName"
                                  : "application.baseName";
    folder.setFileName(configuration->getString(baseNameKey));
    folder.setExtension("json");
    configFile = folder;
}

// False covers both a missing file and one that failed to load; just the log tells them apart.
bool ConfigProcessor::Load()
{
    try
    {
        if (!Poco::File(configFile).exists())
        {
            if (IsEnabled(LogLevel::Info))
            {
                Log(LogLevel::Info, "No configuration file found at ", configFile.toString());
            }
            return false;
        }
        layer->load(configFile.toString());
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Configuration loaded from ", configFile.toString());
        }
        return true;
    }
    catch (...)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Failed to load configuration: ", CurrentExceptionToString());
        }
        return false;
    }
}

void ConfigProcessor::SaveOrThrow()
{
    try
    {
        AtomicFileWriter writer(configFile.toString());
        layer->save(writer.GetStream(), 2);
        // Comes last, so that an exception while writing leaves the previous file in place.
        writer.Commit();
    }
    catch (...)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, "Failed to save configuration: ", CurrentExceptionToString());
        }
        throw;
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Configuration saved to ", configFile.toString());
    }
}

void ConfigProcessor::Save()
{
    try
    {
        SaveOrThrow();
    }
    catch (...)
    {
        // Logged by SaveOrThrow; the file keeps its previous content.
    }
}

void ConfigProcessor::OnBeginTransaction(Transaction& transaction)
{
    if (activeTransaction != nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("Another transaction is in progress."));
    }
    activeTransaction = &transaction;
}

void ConfigProcessor::EndTransaction(Transaction& transaction)
{
    if (activeTransaction == nullptr || activeTransaction != &transaction)
    {
        THROW_EXCEPTION(AssertionFailedException("Invalid config transaction"));
    }
    // Cleared before any save, so a new transaction can begin even when saving fails.
    activeTransaction = nullptr;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Persisting in-memory configuration modifications.");
    }
}

void ConfigProcessor::OnCommitTransaction(Transaction& transaction)
{
    EndTransaction(transaction);
    SaveOrThrow();
}

// The library raises both events before it touches the value, so throwing here leaves the setting
// unchanged.
void ConfigProcessor::HandlePropertyChange(const std::string& key) const
{
    if (activeTransaction == nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("Changing config property without a transaction."),
                        key);
    }
}

void ConfigProcessor::OnPropertyChanging(const void*,
                                         Poco::Util::AbstractConfiguration::KeyValue& change)
{
    HandlePropertyChange(change.key());
}

void ConfigProcessor::OnPropertyRemoving(const void*, const std::string& key)
{
    HandlePropertyChange(key);
}
