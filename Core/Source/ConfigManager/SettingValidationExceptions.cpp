/*
 * Builds the exceptions that report a refused setting value. The two specific refusals pass a
 * fixed validation id and their message to the common base, which hands the message on to
 * InvalidArgumentException and keeps the rest, so one handler for the base type can serve them and
 * tell them apart by id.
 */
#include "ConfigManager/SettingValidationExceptions.h"

#include <utility>

SettingValidationFailedException::SettingValidationFailedException(std::string section,
                                                                   std::string name,
                                                                   const std::string& message,
                                                                   std::string validationId)
    : InvalidArgumentException(message)
    , m_section(std::move(section))
    , m_name(std::move(name))
    , m_validationId(std::move(validationId))
{}

SettingNegativeValueException::SettingNegativeValueException(std::string section, std::string name)
    : SettingValidationFailedException(std::move(section), std::move(name),
                                       "Invalid value! Negative values are not supported.",
                                       "Setting.Validation.NegativeValue")
{}

// The refused text is quoted inside the message: "12x" gives "Invalid value! Numeric conversion
// failed for '12x'."
SettingNonNumericValueException::SettingNonNumericValueException(std::string section,
                                                                 std::string name,
                                                                 const std::string& text)
    : SettingValidationFailedException(std::move(section), std::move(name),
                                       "Invalid value! Numeric conversion failed for '" + text +
                                           "'.",
                                       "Setting.Validation.NonNumericValue")
{}
