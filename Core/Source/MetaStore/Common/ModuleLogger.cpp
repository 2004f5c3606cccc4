#include "MetaStore/Common/ModuleLogger.h"

const Logger& GetMetaStoreCommonLogger()
{
    static const Logger logger("MetaStore.Common");
    return logger;
}
