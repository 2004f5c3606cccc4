/*
 * Records where an exception was thrown and renders that as text on demand. A wrapper's
 * constructor calls RecordSite first and then appends its own arguments; Format later combines the
 * stored site with a message the caller passes in. The text is cached in the object, so pointers
 * into it last only until the next rebuild.
 */
#include "Common/BasicTypes/ExceptionDetails.h"

ExceptionDetails::ExceptionDetails() = default;

ExceptionDetails::ExceptionDetails(const ExceptionDetails& other) = default;

ExceptionDetails& ExceptionDetails::operator=(const ExceptionDetails& other) = default;

ExceptionDetails::~ExceptionDetails() = default;

void ExceptionDetails::RecordSite(const ExceptionDetails* earlier, const char* typeName,
                                  const char* function, const char* file, int32_t line)
{
    // Everything else of the earlier site is replaced just below.
    if (earlier != nullptr)
    {
        // The wrapper's details start out empty, so without this copy a rethrow would lose the
        // earlier arguments. The new site's arguments are appended after these.
        arguments = earlier->arguments;
    }
    // The parameters hide the members, hence this->. The type name is copied into a string, while
    // function and file stay bare pointers.
    this->typeName = typeName;
    this->function = function;
    this->file = file;
    this->line = line;
}

const std::string& ExceptionDetails::Format(const std::string& message,
                                            bool detailed) const noexcept
{
    if (function == nullptr || file == nullptr)
    {
        return report;
    }
    try
    {
        // Built in a local so that a failure halfway cannot leave a truncated report.
        std::string text;
        if (detailed)
        {
            text += "Exception in ";
            text += file;
            text += ':';
            text += std::to_string(line);
            text += "\nFunction: ";
            text += function;
            text += "\nType: ";
            text += typeName;
            text += "\nWhat: ";
            text += message;
            text += '\n';
        }
        else
        {
            text += message;
            text += '\n';
        }
        if (!arguments.empty())
        {
            text += "Additional arguments: ";
            for (size_t index = 0; index < arguments.size(); ++index)
            {
                // Separators go between arguments only: "5", "count:" and "7" become "5, count:,
                // 7".
                if (index > 0)
                {
                    text += ", ";
                }
                text += arguments[index];
            }
            text += '\n';
        }
        report = std::move(text);
    }
    catch (...)
    {
        // A report that cannot be built (memory exhausted) leaves the previous one in place.
    }
    return report;
}
