#include "Zelto/Client/V1Rest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Zelto/Client/Daemon.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

void V1Rest::HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters&,
                     std::istream*, std::ostream* reply)
{
    if (!path.empty())
    {
        THROW_EXCEPTION(HttpErrorException(404, std::string()));
    }
    // The snapshot fills the filespace's details only while the state reads Linked.
    const DaemonStatus status = daemon->GetStatus();
    Poco::JSON::Array::Ptr filespaces = new Poco::JSON::Array;
    if (!status.fileSystem.filespaceName.empty())
    {
        filespaces->add(status.fileSystem.filespaceName);
    }
    Poco::JSON::Object document;
    document.set("filespaces", filespaces);
    document.stringify(*reply, 4);
}
