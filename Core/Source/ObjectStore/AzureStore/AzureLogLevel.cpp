#include "ObjectStore/AzureStore/AzureLogLevel.h"

#include "ObjectStore/AzureStore/AzureLowLevelHelper.h"

void SetAzureLogLevel(LogLevel level)
{
    AzureLowLevelHelper::SetLogLevel(level);
}
