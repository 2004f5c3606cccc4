#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <string>

// Refusals of a setting value by its definition. Each keeps the definition's section and name
// and a validation id, so that callers collecting per-key errors can report the message with
// the id.
class SettingValidationFailedException : public InvalidArgumentException
{
public:
    SettingValidationFailedException(std::string section, std::string name,
                                     const std::string& message, std::string validationId);

    const std::string& GetSection() const { return m_section; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetValidationId() const { return m_validationId; }

private:
    std::string m_section;
    std::string m_name;
    std::string m_validationId;
};

// A numeric setting given a text that begins with "-".
class SettingNegativeValueException : public SettingValidationFailedException
{
public:
    SettingNegativeValueException(std::string section, std::string name);
};

// A numeric setting given a text that is not a number of the setting's width.
class SettingNonNumericValueException : public SettingValidationFailedException
{
public:
    SettingNonNumericValueException(std::string section, std::string name, const std::string& text);
};
