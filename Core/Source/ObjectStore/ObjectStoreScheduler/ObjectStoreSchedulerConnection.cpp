#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

// Placeholders: the connection state, probing and proxy switching replace every body below.

void ObjectStoreScheduler::ResetConnections()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::Connect()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::Disconnect()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::TryReconfigureProxySettings()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::ScheduleProxyReconfiguration()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::Ping()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::CheckConnectionState()
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::InitialAsyncProxyResolution()
{
    if (proxyResolver)
    {
        THROW_EXCEPTION(NotImplementedException());
    }
}
