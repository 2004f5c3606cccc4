#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

// Placeholders: the operations pipeline replaces every body below.

bool ObjectStoreScheduler::BucketExists(const std::string&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::CreateBucket(const std::string&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::EmptyBucket(const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::DeleteBucket(const std::string&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

MemRange ObjectStoreScheduler::GetObject(const std::string&, const std::string&,
                                         BasicMutableBuffer*, std::uint64_t, GetObjectOptions)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::PutObject(const std::string&, const std::string&, MemRange,
                                     ObjectStoreRetryStrategy)
{
    THROW_EXCEPTION(NotImplementedException());
}

ObjectInfo ObjectStoreScheduler::HeadObject(const std::string&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::DeleteObject(const std::string&, const std::string&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ObjectStoreScheduler::ClockTick()
{
    THROW_EXCEPTION(NotImplementedException());
}
