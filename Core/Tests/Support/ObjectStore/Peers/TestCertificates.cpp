/*
 * Builds a small certificate chain by running openssl three times in a scratch folder: a
 * self-signed authority, a server key with its signing request, and the server certificate signed
 * by that authority. Each step reads files left by earlier ones, so the order is fixed, and the
 * first failure ends construction with the logged output.
 */
#include "Support/ObjectStore/Peers/TestCertificates.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

TestCertificates::TestCertificates()
{
    const auto at = [this](const char* name) { return (m_folder.Path() / name).string(); };
    {
        // The inner scope closes the stream, so the extensions are on disk before openssl reads
        // them in the last step.
        std::ofstream extensions(at("server.ext"));
        extensions << "subjectAltName=DNS:localhost\n"
                   << "basicConstraints=CA:FALSE\n"
                   << "keyUsage=digitalSignature,keyEncipherment\n"
                   << "extendedKeyUsage=serverAuth\n";
    }
    // -nodes leaves the keys without a passphrase, so nothing has to prompt for one.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", at("ca.key"),
         "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Zeltorane Test CA"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", at("server.key"), "-out",
         at("server.csr"), "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
         at("ca.key"), "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
         at("server.ext")},
    };
    for (const auto& step : steps)
    {
        const auto output = m_folder.Path() / "openssl.log";
        if (RunProgram(step, output) != 0)
        {
            std::ifstream log(output);
            std::stringstream text;
            text << log.rdbuf();
            throw std::runtime_error("openssl failed: " + text.str());
        }
    }
}
