/*
 * Lets Python tests serve bytes over HTTP through a pybind11 class. Content set from Python goes
 * into a store that the server's handler answers from, and the test reads back the requests
 * received. The server lives from construction until it is closed or the object is destroyed.
 */
#include "Support/Python/WebServerHooks.h"

#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/RangedWebContent.h"

#include <pybind11/stl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace WebServerHooksLocal {

class WebFileServer
{
public:
    // The handler keeps this object's address, so the object must not move while the server lives.
    WebFileServer()
        : m_server(std::make_unique<FaultServer>(
              [this](const FaultRequest& request) { return m_content.Answer(request); }))
    {}

    std::string Url() const { return Running().Url(); }

    void Set(const std::string& urlPath, const py::bytes& content)
    {
        // Copies the bytes, zeros included, so serving them later needs no Python object.
        m_content.Set(urlPath, std::string(content));
    }

    // (method, target) of each request so far, in order.
    std::vector<std::pair<std::string, std::string>> Requests() const
    {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const FaultRequest& request : Running().Requests())
        {
            seen.emplace_back(request.method, request.target);
        }
        return seen;
    }

    // Joins the server's threads; later calls other than Close throw.
    void Close() { m_server.reset(); }

private:
    const FaultServer& Running() const
    {
        // Null once Close has run; pybind11 turns the exception into a Python RuntimeError.
        if (!m_server)
        {
            throw std::runtime_error("the web file server is closed");
        }
        return *m_server;
    }

    // Declared first: the server's handler reads it until the server is gone.
    RangedWebContent m_content;
    std::unique_ptr<FaultServer> m_server;
};

} // namespace WebServerHooksLocal

void AddWebServerHooks(py::module_& module)
{
    using WebServerHooksLocal::WebFileServer;
    // Closing waits for threads, so it gives up the GIL meanwhile and other Python threads can go
    // on.
    py::class_<WebFileServer>(module, "WebFileServer")
        .def(py::init<>())
        .def_property_readonly("url", &WebFileServer::Url)
        .def("set", &WebFileServer::Set, py::arg("url_path"), py::arg("content"))
        .def("requests", &WebFileServer::Requests)
        .def("close", &WebFileServer::Close, py::call_guard<py::gil_scoped_release>());
}
