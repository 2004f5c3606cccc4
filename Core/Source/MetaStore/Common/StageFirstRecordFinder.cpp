#include "MetaStore/Common/StageFirstRecordFinder.h"

#include "MetaStore/Common/StageAccessor.h"

bool WalkToFirstChosen(StageAccessor& stage, const StageQuery& query,
                       const StageRecordChooser& choose)
{
    const std::unique_ptr<StageIterator> iterator = stage.GetIterator(query);
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        if (choose(iterator->GetKey(), iterator->GetValue()))
        {
            return true;
        }
    }
    return false;
}

void LowerFirstRecordRoad::Set(StageAccessor* lower)
{
    finder = dynamic_cast<StageFirstRecordFinder*>(lower);
}
