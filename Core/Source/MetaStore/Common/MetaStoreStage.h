#pragma once

#include "Common/Log/Logger.h"

#include <string>

class MetaStore;
class Settings;

// The base of every stage of the metadata store's chain. The store owns its stages, links each
// to its owner, the stage above (upper, null for the top), the stage below (next, null for the
// bottom) and the filespace's shared settings (may be null), and unlinks them when it is
// destroyed. The links are plain pointers; the store outlives them.
//
// The four phases run top-down: the store calls Init then Open on the top stage when it opens,
// Stop then Close when it closes; each default passes the call to the next stage and does
// nothing at the bottom. A stage overriding a phase calls the base, as a rule after its own work
// when closing and before it when opening.
//
// The stage's logger is named after the store's logger, a dot and the stage name. Stages run on
// the thread of the actor that hosts the store and are not thread-safe.
class MetaStoreStage : public Logger
{
public:
    // stageFlags: its low byte is the read-only flag of the stages that consult it.
    MetaStoreStage(const Logger& parent, const std::string& stageName, int stageFlags);
    virtual ~MetaStoreStage() = default;

    MetaStoreStage(const MetaStoreStage&) = delete;
    MetaStoreStage& operator=(const MetaStoreStage&) = delete;

    virtual void Init();
    virtual void Open();
    virtual void Stop();
    virtual void Close();

    // Sets the four links; called by the store once per stage when it assembles the chain.
    void Link(MetaStore* owner, MetaStoreStage* upper, MetaStoreStage* next, Settings* settings);

    // Clears the four links.
    void Unlink();

    MetaStoreStage* GetNextStage() const { return next; }
    MetaStoreStage* GetUpperStage() const { return upper; }
    MetaStore* GetOwner() const { return owner; }
    Settings* GetSettings() const { return settings; }
    int GetStageFlags() const { return stageFlags; }

    // Follows the upper links to the top; this stage when it is the top.
    MetaStoreStage* GetTopStage();

    // The first stage from `start` downward (start included) that implements Interface; null
    // when the bottom is passed.
    template <typename Interface>
    static Interface* FindStage(MetaStoreStage* start)
    {
        for (MetaStoreStage* stage = start; stage != nullptr; stage = stage->GetNextStage())
        {
            if (auto* found = dynamic_cast<Interface*>(stage))
            {
                return found;
            }
        }
        return nullptr;
    }

    // The nearest stage below this one that implements Interface; null when there is none.
    template <typename Interface>
    Interface* FindLowerStage() const
    {
        return FindStage<Interface>(next);
    }

private:
    MetaStore* owner = nullptr;
    MetaStoreStage* upper = nullptr;
    MetaStoreStage* next = nullptr;
    Settings* settings = nullptr;
    int stageFlags;
};
