#include "FileSystem/Auth/V6/PrincipalManagerService/DummyService.h"

namespace Auth::V6 {

DummyService::DummyService()
    : ServiceBase<CallableActor<>>(ServiceBaseParams{KeyStackVersion::V2, ActorRef()}, 100)
{}

void DummyService::ProcessRequest(std::unique_ptr<RequestMessage>)
{}

void DummyService::OnRequestFailed()
{}

} // namespace Auth::V6
