/*
 * Turns requests, exceptions and results into answers without depending on the actor base.
 * RefusalOf and ProcessingFailureOf map a stored exception to a Failure, SendFailure logs it and
 * builds the error response, and SendResponse fills in the envelope and tells it to the sender.
 * These functions keep no state between calls; what they need of the request travels in a
 * ReplyContext.
 */
#include "Service/ServiceBase/ServiceBase.h"

ReplyContext ReplyContext::Of(const RequestMessage& request)
{
    // The values are taken out of the request so that it can still be answered after a handler has
    // consumed it.
    return ReplyContext{request.GetSender(), request.GetContent().request_id(),
                        ServiceBaseInternal::ClientVersionOf(request)};
}

namespace ServiceBaseInternal {

ExecutableVersion::SemVer ClientVersionOf(const RequestMessage& request)
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    // The casts wrap: a major field of 258 reads as 2.
    return ExecutableVersion::SemVer(static_cast<std::uint8_t>(envelope.client_major()),
                                     static_cast<std::uint8_t>(envelope.client_minor()),
                                     envelope.client_build());
}

bool IsClientAllowed(KeyStackVersion keyStackVersion, const ExecutableVersion::SemVer& client)
{
    if (keyStackVersion == KeyStackVersion::V2)
    {
        // The bound itself is excluded: 2.0.3613 is refused and 2.0.3614 passes.
        return client > KeyStackV2Newer;
    }
    if (keyStackVersion == KeyStackVersion::V3)
    {
        // Here the bound is included, so 3.0.5894 passes.
        return client >= KeyStackV3AtLeast;
    }
    return true;
}

bool AreTokensRequired(const SessionPolicy& policy)
{
    const auto& [required, exempt] = policy;
    // An absent flag counts as false: (absent, absent) requires nothing, (true, absent) requires a
    // token, (true, true) does not.
    return required.value_or(false) && !exempt.value_or(false);
}

namespace {

// A client from 2.3.4588 on knows error type 8; an older one is told type 5.
ServiceBaseProto::ErrorType TerminateTypeFor(const ExecutableVersion::SemVer& client)
{
    return client >= TerminateTypeClients ? ServiceBaseProto::TerminateClient
                                          : ServiceBaseProto::InvalidStateWithError;
}

// The message of an exception as its thrower gave it, without a wrapper's report.
std::string MessageOf(const std::exception_ptr& error)
{
    return ExceptionToString(error, "", ExceptionDetails::Brief);
}

} // namespace

Failure RefusalOf(const std::exception_ptr& error, const ExecutableVersion::SemVer& client)
{
    Failure failure{ServiceBaseProto::InvalidStateWithError, MessageOf(error)};
    try
    {
        // Rethrowing is how the class behind an exception_ptr is found; the handlers only adjust
        // the defaults set above.
        std::rethrow_exception(error);
    }
    catch (const InvalidSessionException&)
    {
        failure.type = ServiceBaseProto::Unauthorized;
    }
    catch (const ClientRejectedException&)
    {
        // The type stays InvalidStateWithError; only the log level drops from Warning.
        failure.level = LogLevel::Trace;
    }
    catch (const TerminateClientException&)
    {
        failure.type = TerminateTypeFor(client);
    }
    catch (...)
    {
        // A refused version: type 5.
    }
    return failure;
}

Failure ProcessingFailureOf(const std::exception_ptr& error,
                            const ExecutableVersion::SemVer& client)
{
    Failure failure{ServiceBaseProto::InternalError, MessageOf(error)};
    try
    {
        // The first matching handler wins, so the std::exception handler has to stay below the
        // specific ones, or it would take their cases.
        std::rethrow_exception(error);
    }
    catch (const TerminateClientException&)
    {
        failure.type = TerminateTypeFor(client);
    }
    catch (const IoException&)
    {
        failure.type = ServiceBaseProto::Io;
    }
    catch (const InvalidStateException&)
    {
        failure.type = ServiceBaseProto::InvalidStateWithError;
    }
    catch (const InvalidArgumentException&)
    {
        failure.type = ServiceBaseProto::InvalidArgument;
    }
    catch (const UnauthorizedException&)
    {
        failure.type = ServiceBaseProto::Unauthorized;
        failure.level = LogLevel::Trace;
    }
    catch (const std::exception&)
    {
        // The type stays InternalError; the flag makes ProcessWithErrorHandling offer the request
        // to HandleUnexpectedError before it sends this failure.
        failure.unexpected = true;
    }
    catch (...)
    {
        // Reached for a thrown object that is no std::exception; `unexpected` stays false, so the
        // service's hook is not asked.
        failure.message = ExceptionToString(error);
    }
    return failure;
}

void SendResponse(const ReplyContext& reply, std::unique_ptr<ResponseMessage> response,
                  bool echoClientVersion, const ActorRef& service, ActorHostBase* host)
{
    if (!reply.sender)
    {
        return;
    }
    const ExecutableVersion::SemVer& own = ExecutableVersion::current.version;
    ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
    envelope.set_request_id(reply.requestId);
    // Tests the presence of the error, not its type, so an error filled in by SendFailure or by
    // the service is kept.
    if (!envelope.has_error())
    {
        envelope.mutable_error()->set_type(ServiceBaseProto::Success);
    }
    envelope.set_server_major(echoClientVersion ? reply.clientVersion.major : own.major);
    envelope.set_server_minor(echoClientVersion ? reply.clientVersion.minor : own.minor);
    // The build is not echoed: a 1.26.7 client of a 3.1.500 service reads 1.26.500.
    envelope.set_server_build(own.patch);
    response->SetSender(service);
    // Gives up ownership, so the envelope and the sender must be complete by now.
    reply.sender->Tell(std::move(response), host);
}

void SendFailure(const Logger& log, const ReplyContext& reply, const Failure& failure,
                 bool echoClientVersion, const ActorRef& service, ActorHostBase* host)
{
    // The failure is logged even when the request has no sender and SendResponse will drop the
    // answer.
    if (log.IsEnabled(failure.level))
    {
        log.Log(failure.level, "Failing request message: ", failure.message);
    }
    auto response = std::make_unique<ResponseMessage>();
    // Creating the error here keeps SendResponse from marking the response as Success.
    ServiceBaseProto::ResponseError& error = *response->GetContent().mutable_error();
    error.set_type(failure.type);
    error.set_message(failure.message);
    SendResponse(reply, std::move(response), echoClientVersion, service, host);
}

} // namespace ServiceBaseInternal
