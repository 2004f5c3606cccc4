/*
 * The scan stops at the first matching field and validates just that one, so an unknown value
 * throws instead of falling back to the default.
 */
#include "Rest/RequestSourceHttpHeader.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

std::string RequestSourceHttpHeader::GetValue(const HttpHeaders& headers)
{
    for (const auto& [fieldName, value] : headers)
    {
        if (fieldName == name)
        {
            ValidateValue(value);
            return value;
        }
    }
    // Reached only without the field; ValidateValue itself would refuse this text.
    return "DirectRest";
}

void RequestSourceHttpHeader::ValidateValue(const std::string& value)
{
    if (value != "Cli" && value != "DesktopClient")
    {
        THROW_EXCEPTION(InternalErrorException("Unknown http request source: " + value));
    }
}
