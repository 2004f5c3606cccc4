/*
 * Keeps named counters behind one mutex and serves them to clients as add or swap requests. The
 * service checks the payload and passes the work to the shared table, which takes the lock,
 * changes the value and hands the whole map to the keeper, if one is set, before the lock is
 * released. The keeper therefore sees changes in the order they happened, and must not call back
 * into the table, whose mutex is not recursive.
 */
#include "Support/Hub/HubAtomicCounterService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/AtomicCounter.pb.h"
#include "Node/NodeMessages.h"

#include <limits>
#include <utility>

namespace HubTest {

std::int64_t HubCounterTable::Increment(const std::string& name, std::int64_t amount)
{
    const std::lock_guard lock(m_mutex);
    std::int64_t& value = m_values[name];
    std::int64_t sum = 0;
    // The sum goes to a separate variable, so a refused add leaves the counter as it was. A
    // counter just created at 0 cannot overflow, so a refusal adds no new name either.
    if (__builtin_add_overflow(value, amount, &sum))
    {
        THROW_EXCEPTION(InvalidArgumentException("The counter " + name + " would overflow"));
    }
    value = sum;
    Changed();
    return value;
}

std::int64_t HubCounterTable::Exchange(const std::string& name, std::int64_t value)
{
    const std::lock_guard lock(m_mutex);
    // A new name is created at 0 first, so its first exchange returns 0.
    const std::int64_t old = std::exchange(m_values[name], value);
    Changed();
    return old;
}

std::int64_t HubCounterTable::Get(const std::string& name) const
{
    const std::lock_guard lock(m_mutex);
    // Uses find because operator[] would add the name, which a const read must not do.
    const auto found = m_values.find(name);
    return found == m_values.end() ? 0 : found->second;
}

void HubCounterTable::RunCommand(std::string_view arguments)
{
    const std::string_view text = TrimmedText(arguments);
    // The name ends at the first blank: "NodeIndex 5" splits at 9 into "NodeIndex" and "5".
    const std::size_t blank = text.find_first_of(" \t");
    if (text.empty() || blank == std::string_view::npos)
    {
        throw HubCommandError("counter needs a name and a value");
    }
    const std::string name(text.substr(0, blank));
    // Parsed before the lock is taken, so a bad value changes nothing. The explicit minimum admits
    // negative values.
    const auto value =
        ParseWholeNumber<std::int64_t>(TrimmedText(text.substr(blank)), "counter: the value",
                                       std::numeric_limits<std::int64_t>::min());
    const std::lock_guard lock(m_mutex);
    m_values[name] = value;
    Changed();
}

// The keeper is not called for the values loaded here, only from the next change on.
void HubCounterTable::KeepIn(Values values, Keeper keeper)
{
    const std::lock_guard lock(m_mutex);
    m_values = std::move(values);
    m_keeper = std::move(keeper);
}

void HubCounterTable::Changed()
{
    if (m_keeper)
    {
        m_keeper(m_values);
    }
}

HubAtomicCounterService::HubAtomicCounterService(HubServiceContext context,
                                                 std::shared_ptr<HubCounterTable> counters)
    : StandInService(AtomicCounterServiceName, std::move(context))
    , m_counters(std::move(counters))
{
    // The requests must parse into their typed payload.
    RegisterNodeMessages();
}

std::string HubAtomicCounterService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    // The type is tested too, so an incomplete payload still gets a name.
    if (!envelope.HasExtension(counter_request) ||
        !envelope.GetExtension(counter_request).has_type())
    {
        return "unknown";
    }
    return CounterRequestMsg::RequestType_Name(envelope.GetExtension(counter_request).type());
}

void HubAtomicCounterService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(counter_request) ||
        !envelope.GetExtension(counter_request).IsInitialized())
    {
        THROW_EXCEPTION(InvalidArgumentException("No counter request in the call"));
    }
    const CounterRequestMsg& asked = envelope.GetExtension(counter_request);
    // Every type other than INCREMENT_COUNTER is handled as an exchange.
    const std::int64_t value = asked.type() == CounterRequestMsg::INCREMENT_COUNTER
                                   ? m_counters->Increment(asked.name(), asked.value())
                                   : m_counters->Exchange(asked.name(), asked.value());
    auto response = std::make_unique<ResponseMessage>();
    response->GetContent().MutableExtension(counter_response)->set_value(value);
    Respond(ReplyContext::Of(*request), std::move(response));
}

} // namespace HubTest
