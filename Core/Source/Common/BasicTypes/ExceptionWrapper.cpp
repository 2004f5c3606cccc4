/*
 * Compiles the shared wrapper instantiations and turns any caught or stored exception into text,
 * picking the most informative form its type offers.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"

// These match the header's extern template declarations, which stop other units from instantiating
// the members implicitly.
template class ExceptionWrapper<std::runtime_error>;
template class ExceptionWrapper<std::out_of_range>;
template class ExceptionWrapper<std::invalid_argument>;

std::string ExceptionToString(const std::exception_ptr& error, const std::string& prefix,
                              ExceptionDetails::Level level)
{
    if (!error)
    {
        // Rethrowing a null pointer is undefined; there is no exception to describe.
        return prefix + "unknown type";
    }
    try
    {
        std::rethrow_exception(error);
    }
    catch (const ExceptionWrapperBase& wrapper)
    {
        // Wrappers are caught before std::exception because they usually match both, and there
        // what() would give the detailed report even for Brief.
        return prefix + (level == ExceptionDetails::Detailed ? wrapper.GetDetailedReport()
                                                             : wrapper.GetWhat());
    }
    catch (const std::exception& exception)
    {
        return prefix + exception.what();
    }
    catch (const std::string& text)
    {
        return prefix + text;
    }
    catch (...)
    {
        return prefix + "unknown type";
    }
}

std::string CurrentExceptionToString(const std::string& prefix, ExceptionDetails::Level level)
{
    // Outside a handler current_exception() is null, so the result is the prefix and "unknown
    // type".
    return ExceptionToString(std::current_exception(), prefix, level);
}

std::ostream& operator<<(std::ostream& stream, const std::exception& error)
{
    return stream << error.what();
}
