#include "MetaStore/Common/Iterators/StageIteratorUnwrapper.h"

#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"

StageIteratorUnwrapper::StageIteratorUnwrapper(TupleIterator* records)
{
    if (const auto* wrapper = dynamic_cast<const WrappedIteratorBase<StageIterator>*>(records))
    {
        for (StageIterator* current = wrapper->GetWrappedIterator(); current != nullptr;)
        {
            const auto* inner = dynamic_cast<const WrappedIteratorBase<StageIterator>*>(current);
            if (inner == nullptr)
            {
                target = current;
                return;
            }
            current = inner->GetWrappedIterator();
        }
    }
    adapter = std::make_unique<StageIteratorAdapter>(records);
    target = adapter.get();
}
