#pragma once

#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManager.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace V3Test {

// A snapshot manager whose list a test sets directly: the lookups of a snapshot read run over it
// as they do in the client, and every call that would reach the hub or the observers fails with
// NotImplementedException. Counts the lifecycle calls so that a test sees what its owner did.
class ListedSnapshotManager : public V3::SnapshotManager
{
public:
    ListedSnapshotManager()
        : V3::SnapshotManager(5000)
    {}

    // Appends a valid snapshot standing at `version`.
    void Add(std::uint32_t id, VersionVector version)
    {
        SnapshotInfo info;
        info.id = id;
        info.state = SnapshotState::Valid;
        info.version = std::move(version);
        snapshots.push_back(std::move(info));
    }

    // Drops the snapshot from the list; an unlisted id changes nothing.
    void Remove(std::uint32_t id)
    {
        std::erase_if(snapshots, [id](const SnapshotInfo& info) { return info.id == id; });
    }

    SnapshotList CreateSnapshot(const std::string&) override { Refuse(); }
    SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
    {
        Refuse();
    }
    SnapshotList DeleteSnapshot(std::uint32_t) override { Refuse(); }
    SnapshotList ListSnapshots() override { return snapshots; }
    SnapshotStats GetSnapshotStats() const override { Refuse(); }
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override { Refuse(); }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override { Refuse(); }
    void Open() override { ++opens; }
    void Close() override { ++closes; }
    void CheckSnapshots() override { ++checks; }
    void HandleKeyUpdate(KeyStoreOperation, const ConstTuple& key, const ConstTuple&,
                         const ConstTuple&) override
    {
        handledKeys.push_back(key.ToString());
    }
    void CleanupSnapshots() override { ++cleanups; }
    void OnConfigChanged(const Config::SettingList& settings) override
    {
        for (const Config::Setting& setting : settings)
        {
            settingNames.push_back(setting.section + "." + setting.name);
        }
    }

    int opens = 0;
    int closes = 0;
    int checks = 0;
    int cleanups = 0;
    std::vector<std::string> handledKeys;
    std::vector<std::string> settingNames;

private:
    [[noreturn]] static void Refuse() { throw NotImplementedException(); }
};

} // namespace V3Test
