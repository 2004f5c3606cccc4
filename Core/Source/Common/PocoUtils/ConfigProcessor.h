#pragma once

// Adds one writable, file-backed JSON layer to the process configuration so that values written
// during a run persist to the next one. Every change that the layer announces (a key set on the
// layer itself, a key removed through the process configuration) must happen inside a
// ConfigProcessor::Transaction; committing the transaction writes the whole layer to the file.
//
//     ConfigProcessor::Transaction transaction(processor); // processor may be null
//     configuration.setString("lastMount", path);          // reaches the JSON layer
//     // commits when the scope ends
//
// The configuration file is <configPath>/<base name>.json, where the base name is the value of
// "application.executableBaseName" or else "application.baseName". It is replaced atomically
// (temporary file, flush, rename) with mode 0600, since it may hold secrets.
//
// Not thread-safe: the owner serialises loads and transactions.

#include "Common/Log/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Path.h>
#include <Poco/Util/AbstractConfiguration.h>
// Complete: the layer handed out by value is counted through its own methods.
#include <Poco/Util/JSONConfiguration.h>

#include <string>

namespace Poco::Util {
class LayeredConfiguration;
} // namespace Poco::Util

class ConfigProcessor : public Logger
{
public:
    // The scope of a set of changes of the JSON layer. A transaction over a null processor is
    // inert: it neither checks nor writes anything.
    class Transaction
    {
    public:
        // Registers the transaction with the processor. Throws AssertionFailedException
        // "Another transaction is in progress." when one is active already.
        explicit Transaction(ConfigProcessor* processor);

        // Commits a transaction that is still active. Never throws: a failure to save is logged
        // by the processor ("Failed to save configuration: ") and the transaction ends.
        ~Transaction();

        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Ends the transaction and writes the JSON layer to the configuration file; does nothing
        // without a processor. Throws AssertionFailedException "Transaction is not active" when
        // committed already, and the save's IoException (or library exception) when the file
        // cannot be written: the transaction has ended all the same, the layer keeps the changes
        // and the file keeps its previous content.
        void Commit();

    private:
        ConfigProcessor* processor;
        bool active = false;
    };

    // Computes the configuration file path (SetConfigPath) and inserts an empty JSON layer into
    // the configuration as its writable layer of priority -500.
    // Throws Poco::NotFoundException when "configPath" (or both base-name keys) is missing, and
    // InitException "Initialization error." when the configuration folder cannot be created or
    // is neither a folder nor a device. REQUIRES: configuration outlives this object.
    ConfigProcessor(Poco::Util::LayeredConfiguration& configuration, const std::string& loggerName);

    // Removes the JSON layer from the configuration. Neither saves nor commits.
    ~ConfigProcessor();

    ConfigProcessor(const ConfigProcessor&) = delete;
    ConfigProcessor& operator=(const ConfigProcessor&) = delete;

    // Computes the configuration file path, creating the configuration folder when absent.
    // Throws as the constructor does.
    void SetConfigPath();

    // Reads the configuration file into the JSON layer. Returns false, leaving the layer as it
    // was, when there is no file yet (information log) or it cannot be read or parsed (error
    // log "Failed to load configuration: ").
    bool Load();

    // Writes the JSON layer to the configuration file, replacing it atomically. Never throws;
    // a failure is logged as "Failed to save configuration: " and the file keeps its previous
    // content.
    void Save();

    // For Transaction only. OnBeginTransaction throws AssertionFailedException "Another
    // transaction is in progress."; OnCommitTransaction throws AssertionFailedException "Invalid
    // config transaction" when the transaction is not the active one, and the save's exception
    // when the file cannot be written (after ending the transaction).
    void OnBeginTransaction(Transaction& transaction);
    void OnCommitTransaction(Transaction& transaction);

    // Throws AssertionFailedException "Changing config property without a transaction." (with
    // the key as extra argument) when no transaction is active.
    void HandlePropertyChange(const std::string& key) const;

    const Poco::Path& GetConfigFile() const { return configFile; }

    // The JSON layer, shared with the process configuration.
    Poco::AutoPtr<Poco::Util::JSONConfiguration> GetLayer() const { return layer; }

private:
    void OnPropertyChanging(const void* sender,
                            Poco::Util::AbstractConfiguration::KeyValue& change);
    void OnPropertyRemoving(const void* sender, const std::string& key);
    // Validates and ends the transaction; throws AssertionFailedException.
    void EndTransaction(Transaction& transaction);
    // Save that logs and then rethrows a failure.
    void SaveOrThrow();

    Poco::Util::LayeredConfiguration* configuration;
    Poco::Path configFile;
    Poco::AutoPtr<Poco::Util::JSONConfiguration> layer;
    Transaction* activeTransaction = nullptr;
};
