#include "ObjectStore/ObjectStoreScheduler/ObjectStoreErrorText.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <algorithm>

std::string ObjectStoreErrorText(const ObjectStoreException& error)
{
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    std::string text = wrapped != nullptr ? wrapped->GetBriefReport() : error.what();
    // One record: the short report puts its arguments on a line of their own.
    while (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}
