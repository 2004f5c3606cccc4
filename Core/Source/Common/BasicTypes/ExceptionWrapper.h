#pragma once

// Exceptions that carry their throw site. THROW_EXCEPTION(errorObject, extraArgs...) throws an
// ExceptionWrapper over the error object's class: a handler for that class (or any of its bases)
// still matches, what() returns the detailed report (file and line, function, type, message and
// the extra arguments), and GetWhat() returns the plain message.
//
//     THROW_EXCEPTION(InvalidArgumentException(), "Empty FileId");
//     THROW_EXCEPTION(std::out_of_range("elementIndex too big"), index, "elementCount:", count);

#include "Common/BasicTypes/ExceptionDetails.h"

#include <exception>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>

// The interface of every ExceptionWrapper, whatever class it wraps; catch it to reach the reports
// of any wrapped error.
class ExceptionWrapperBase : public ExceptionDetails
{
public:
    // The detailed report (file and line, function, type, message, arguments). The text stays
    // valid until the next report is requested from this object.
    virtual const char* GetDetailedReport() const = 0;
    // The message and the arguments line, without the throw site.
    virtual const char* GetBriefReport() const = 0;
    // The wrapped class's own what(): the plain message.
    virtual const char* GetWhat() const = 0;
    // A pointer that owns a copy of this whole wrapper, with its exact dynamic type, so that it
    // can be rethrown on another thread or in another actor and still match the same handlers.
    virtual std::exception_ptr CopyAsExceptionPtr() const = 0;
};

namespace ExceptionWrapperInternal {

template <typename T>
std::string ArgumentToText(const T& argument)
{
    std::ostringstream stream;
    stream << argument;
    return stream.str();
}

} // namespace ExceptionWrapperInternal

// An error object of class E together with the details of its throw site. E comes first among the
// bases, so a handler for E matches the wrapper.
template <typename E>
class ExceptionWrapper : public E, public ExceptionWrapperBase
{
    static_assert(!std::is_base_of_v<ExceptionDetails, E>,
                  "Wrap the error under its own class, not under a wrapper");

public:
    // Copies the error object and records the throw site; `function` and `file` must point to
    // static storage. When the error object is itself a wrapper (a caught wrapper thrown again
    // under one of its base classes), its arguments are kept and the new site's type name,
    // function, file and line replace the old ones.
    template <typename... Args>
    ExceptionWrapper(const E& error, const char* function, const char* file, int32_t line,
                     const Args&... extraArguments)
        : E(error)
    {
        const ExceptionDetails* earlier = nullptr;
        if constexpr (std::is_polymorphic_v<E>)
        {
            earlier = dynamic_cast<const ExceptionDetails*>(&error);
        }
        RecordSite(earlier, typeid(error).name(), function, file, line);
        (arguments.push_back(ExceptionWrapperInternal::ArgumentToText(extraArguments)), ...);
    }

    const char* what() const noexcept override { return GetDetailedReport(); }

    const char* GetDetailedReport() const override { return Format(GetWhat(), true).c_str(); }

    const char* GetBriefReport() const override { return Format(GetWhat(), false).c_str(); }

    const char* GetWhat() const override { return E::what(); }

    std::exception_ptr CopyAsExceptionPtr() const override
    {
        try
        {
            throw ExceptionWrapper(*this);
        }
        catch (...)
        {
            return std::current_exception();
        }
    }
};

// The wrappers of the standard errors thrown throughout the tree are compiled once, in
// ExceptionWrapper.cpp: implicitly, every unit that throws one emitted and optimised the
// wrapper's virtual functions and tables again. Those of the tree's own classes are declared
// beside them in Exceptions.h.
extern template class ExceptionWrapper<std::runtime_error>;
extern template class ExceptionWrapper<std::out_of_range>;
extern template class ExceptionWrapper<std::invalid_argument>;

// Throws an ExceptionWrapper over the class of errorObject, recording the calling function's
// signature, the source file and the line; any further arguments are written as texts into the
// report's "Additional arguments" line.
#define THROW_EXCEPTION(errorObject, ...)                                                          \
    throw ::ExceptionWrapper<std::decay_t<decltype(errorObject)>>(                                 \
        (errorObject), __PRETTY_FUNCTION__, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

// The text of an exception: the prefix followed, for a wrapped error, by its detailed report
// (Detailed) or its plain message (Brief); for any other std::exception by what(); for a thrown
// std::string by the string; for anything else by "unknown type". Never throws for a foreign
// exception type.
std::string ExceptionToString(const std::exception_ptr& error, const std::string& prefix = "",
                              ExceptionDetails::Level level = ExceptionDetails::Detailed);

// ExceptionToString of the exception being handled; call it inside a handler.
std::string CurrentExceptionToString(const std::string& prefix = "",
                                     ExceptionDetails::Level level = ExceptionDetails::Detailed);

// Writes what() of the exception: the detailed report for a wrapped error.
std::ostream& operator<<(std::ostream& stream, const std::exception& error);
