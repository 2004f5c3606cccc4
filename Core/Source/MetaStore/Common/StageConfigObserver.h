#pragma once

#include "ConfigManager/Setting.h"

// A stage that applies changed filespace settings.
class StageConfigObserver
{
public:
    virtual ~StageConfigObserver() = default;

    virtual void OnSettingsChanged(const Config::SettingList& settings) = 0;
};
