/*
 * Runs each phase down the chain by recursion over the next links, so an override that skips its
 * base call cuts off every stage below it. Until Link has run, the links are null and a phase ends
 * at this stage.
 */
#include "MetaStore/Common/MetaStoreStage.h"

#include <Poco/Logger.h>

MetaStoreStage::MetaStoreStage(const Logger& parent, const std::string& stageName, int stageFlags)
    : Logger(parent.GetPocoLogger().name() + "." + stageName)
    , stageFlags(stageFlags)
{}

void MetaStoreStage::Init()
{
    if (next != nullptr)
    {
        next->Init();
    }
}

void MetaStoreStage::Open()
{
    if (next != nullptr)
    {
        next->Open();
    }
}

void MetaStoreStage::Stop()
{
    if (next != nullptr)
    {
        next->Stop();
    }
}

void MetaStoreStage::Close()
{
    if (next != nullptr)
    {
        next->Close();
    }
}

// Stores the pointers as given and leaves the neighbours untouched, so both sides of each joint
// must be linked to match.
void MetaStoreStage::Link(MetaStore* newOwner, MetaStoreStage* newUpper, MetaStoreStage* newNext,
                          Settings* newSettings)
{
    owner = newOwner;
    upper = newUpper;
    next = newNext;
    settings = newSettings;
}

void MetaStoreStage::Unlink()
{
    Link(nullptr, nullptr, nullptr, nullptr);
}

MetaStoreStage* MetaStoreStage::GetTopStage()
{
    MetaStoreStage* stage = this;
    while (stage->upper != nullptr)
    {
        stage = stage->upper;
    }
    return stage;
}
