#pragma once

#include "ConfigManager/Setting.h"

// Applies changed filespace settings.
class MetaStoreConfigObserver
{
public:
    virtual ~MetaStoreConfigObserver() = default;

    virtual void OnSettingsChanged(const Config::SettingList& settings) = 0;
};
