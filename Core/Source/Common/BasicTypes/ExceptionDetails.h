#pragma once

// Where and why an exception was thrown: the throw site's function signature, source file and
// line, the run-time type name of the error object and the throw site's extra arguments as texts.
// ExceptionWrapper (ExceptionWrapper.h) carries one beside the wrapped error and builds its
// reports from it.

#include <cstdint>
#include <string>
#include <vector>

class ExceptionDetails
{
public:
    // How much a report tells: Brief is the message alone, Detailed adds file, line, function
    // and type.
    enum Level
    {
        Brief = 0,
        Detailed = 1,
    };

    // The special members are compiled once, here: every wrapper's constructor, copy and
    // destructor calls them, and inline they were emitted and optimised again in every unit that
    // throws.
    ExceptionDetails();
    ExceptionDetails(const ExceptionDetails& other);
    ExceptionDetails& operator=(const ExceptionDetails& other);
    virtual ~ExceptionDetails();

    // Records a throw site: keeps the arguments of `earlier` (the details of the error object
    // when it is itself a wrapper, else null) and sets the type name, function, file and line
    // to the given ones. Out of line for the reason above.
    void RecordSite(const ExceptionDetails* earlier, const char* typeName, const char* function,
                    const char* file, int32_t line);

    // Builds the report for the given plain message into `report` and returns it. With detailed
    // set the report is four lines (file and line, function, type, message), otherwise the
    // message and a line feed; an "Additional arguments: " line follows when there are
    // arguments. Returns `report` unchanged when `function` or `file` is null or when building
    // the text fails. Never throws. Not safe to call from two threads on one object at once.
    const std::string& Format(const std::string& message, bool detailed) const noexcept;

    // Text of the last report built; keeps the text handed out by what() alive.
    mutable std::string report;
    // Run-time type name of the error object, as the type information gives it (not demangled).
    std::string typeName;
    // The throwing function's pretty-function signature; static storage, not owned.
    const char* function = nullptr;
    // The throw site's source file; static storage, not owned.
    const char* file = nullptr;
    int32_t line = 0;
    // The throw site's extra arguments, one text each, in order.
    std::vector<std::string> arguments;
};
