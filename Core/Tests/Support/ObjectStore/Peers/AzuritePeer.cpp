/*
 * Runs azurite's blob service as a child process and works against it with small node programs
 * that use Azure's own client. AzuritePeer builds the command line and owns the data folder, while
 * AzureBlobNode copies the peer's URL and puts a shared prelude before the script of each call.
 * Results come back through files in a scratch folder, which Run passes as the last argument and
 * the caller reads before the folder object goes out of scope. The peer must be running whenever a
 * node method is called.
 */
#include "Support/ObjectStore/Peers/AzuritePeer.h"

#include "Support/Peers/ScriptWorker.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace AzuritePeerLocal {

std::filesystem::path NodeModules()
{
    return RepositoryRoot() / ".deps" / "node" / "node_modules";
}

// argv: the client's module, url, account, key, then the call's arguments, the last of them the
// work folder.
const char* const prelude = R"(
const [module, url, account, key, ...args] = argv;
const fs = require('fs'), path = require('path');
const blob = require(module);
const credential = new blob.StorageSharedKeyCredential(account, key);
const service = new blob.BlobServiceClient(url + '/' + account, credential,
                                           { retryOptions: { maxTries: 1 } });
const out = (name, data) => fs.writeFileSync(path.join(args[args.length - 1], name), data);
)";

// Reads in binary, so the bytes come back unchanged. A file that cannot be opened gives an empty
// string, not an exception.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

} // namespace AzuritePeerLocal

AzuritePeer::AzuritePeer(std::optional<CertificateFiles> tls)
    : m_tls(tls.has_value())
{
    std::filesystem::create_directories(m_folder.Path() / "data");
    // The reference client speaks the newest service version, which azurite may not know yet;
    // the stores' own requests name theirs.
    auto arguments = [this, tls](std::uint16_t port) {
        // The port comes in as a parameter, since PeerProcess supplies it. The lambda copies tls
        // and so does not depend on the constructor's parameter, but it holds `this` and needs the
        // peer to stay at its address.
        std::vector<std::string> argv{Program().string(),   "--silent",
                                      "--disableTelemetry", "--skipApiVersionCheck",
                                      "--blobHost",         "127.0.0.1",
                                      "--blobPort",         std::to_string(port),
                                      "--location",         (m_folder.Path() / "data").string()};
        if (tls)
        {
            argv.insert(argv.end(),
                        {"--cert", tls->certificate.string(), "--key", tls->key.string()});
        }
        return argv;
    };
    // m_process is declared after m_folder, so it is destroyed first, while the data folder and
    // the log file's folder still exist.
    m_process =
        std::make_unique<PeerProcess>("azurite", arguments, m_folder.Path() / "azurite.log");
    m_process->Start();
}

void AzuritePeer::Restart()
{
    // The blobs outlive the stop because the folder belongs to this object and not to the process.
    m_process->Stop();
    m_process->Start();
}

std::string AzuritePeer::Url() const
{
    return (m_tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(Port());
}

std::string AzuritePeer::EndpointSuffix() const
{
    return "localhost:" + std::to_string(Port());
}

std::filesystem::path AzuritePeer::Program()
{
    // An empty ZT_AZURITE counts as unset. The variable replaces the server program alone:
    // AzureBlobNode still loads its client module from NodeModules().
    if (const char* program = std::getenv("ZT_AZURITE"); program != nullptr && *program != '\0')
    {
        return program;
    }
    return AzuritePeerLocal::NodeModules() / ".bin" / "azurite-blob";
}

AzuritePeer& AzuritePeer::Shared()
{
    // Initialisation of a local static is thread-safe. If the constructor throws, the static stays
    // uninitialised and the next call tries to start the peer again.
    static AzuritePeer peer;
    return peer;
}

// Letters and digits are kept in lower case, and a run of other characters becomes one dash. As
// the first call, "Blob__Store" gives "ztblob-store-1": the second underscore adds nothing because
// the name already ends in a dash. An empty stem gives "zt-1".
std::string AzuritePeer::FreshContainerName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    std::string name = "zt";
    for (char c : stem)
    {
        // The casts to unsigned char are required: std::tolower and std::isalnum are undefined for
        // negative char values other than EOF.
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::isalnum(static_cast<unsigned char>(lower)))
        {
            name += lower;
        }
        else if (name.back() != '-')
        {
            name += '-';
        }
    }
    // 50 characters, one dash and at most 10 digits of a positive int make 61, within Azure's
    // limit of 63.
    name = name.substr(0, 50);
    // The stem or the cut may already end in a dash, and Azure refuses two in a row. The dash also
    // sets the counter apart from digits in the stem, so equal stems still give different names.
    if (name.back() != '-')
    {
        name += '-';
    }
    return name + std::to_string(++counter);
}

AzureBlobNode::AzureBlobNode(const AzuritePeer& peer)
    : m_url(peer.Url())
{}

std::string AzureBlobNode::Run(const std::string& script, const std::vector<std::string>& arguments,
                               const std::filesystem::path& workFolder) const
{
    // The first four entries must stay in the order in which the prelude unpacks them. What
    // follows becomes the script's args, so args[0] is the caller's first argument and the work
    // folder comes last, where the prelude's out() looks for it.
    std::vector<std::string> argv = {
        (AzuritePeerLocal::NodeModules() / "@azure" / "storage-blob").string(), m_url,
        AzuritePeer::accountName, AzuritePeer::accountKey};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(workFolder.string());
    std::string text;
    const int status = RunNodeProgram(std::string(AzuritePeerLocal::prelude) + script, argv, text);
    if (status != 0)
    {
        throw std::runtime_error("@azure/storage-blob failed (scripts/install-deps.sh installs "
                                 "it): " +
                                 text);
    }
    return text;
}

void AzureBlobNode::CreateContainer(const std::string& container) const
{
    ScratchFolder folder;
    Run("await service.getContainerClient(args[0]).create();", {container}, folder.Path());
}

std::string AzureBlobNode::ContainerPublicAccess(const std::string& container) const
{
    ScratchFolder folder;
    // A private container has no blobPublicAccess value; the fallback to '' still writes the file,
    // so the result is an empty string.
    Run("const p = await service.getContainerClient(args[0]).getProperties();\n"
        "out('access', p.blobPublicAccess || '');",
        {container}, folder.Path());
    return AzuritePeerLocal::ReadFile(folder.Path() / "access");
}

void AzureBlobNode::PutBlob(const std::string& container, const std::string& blob,
                            const std::string& data) const
{
    ScratchFolder folder;
    const auto file = folder.Path() / "data";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the node program reads it.
    std::ofstream(file, std::ios::binary) << data;
    Run("const body = fs.readFileSync(args[2]);\n"
        "await service.getContainerClient(args[0]).getBlockBlobClient(args[1])"
        ".upload(body, body.length);",
        {container, blob, file.string()}, folder.Path());
}

std::string AzureBlobNode::GetBlob(const std::string& container, const std::string& blob) const
{
    ScratchFolder folder;
    Run("out('body', await service.getContainerClient(args[0]).getBlobClient(args[1])"
        ".downloadToBuffer());",
        {container, blob}, folder.Path());
    return AzuritePeerLocal::ReadFile(folder.Path() / "body");
}

std::vector<std::string> AzureBlobNode::ListBlobs(const std::string& container) const
{
    ScratchFolder folder;
    // The names are joined without a final newline: "a" and "b" are written as "a\nb" and read
    // back as two lines. An empty container writes an empty file, which yields no lines and so an
    // empty vector. Names must not contain newlines.
    Run("const names = [];\n"
        "for await (const b of service.getContainerClient(args[0]).listBlobsFlat()) "
        "names.push(b.name);\n"
        "out('names', names.join('\\n'));",
        {container}, folder.Path());
    std::vector<std::string> names;
    std::istringstream lines(AzuritePeerLocal::ReadFile(folder.Path() / "names"));
    for (std::string line; std::getline(lines, line);)
    {
        names.push_back(line);
    }
    return names;
}

std::map<std::string, std::string> AzureBlobNode::GetBlobs(const std::string& container) const
{
    // Each blob goes to a file of its own, numbered in the listing's order; the names follow in
    // one file of lines.
    ScratchFolder folder;
    // The body is written before its name is pushed, so names.length is still this blob's own
    // index: the first goes to file "0". Numbers also avoid blob names with slashes, which would
    // not work as plain file names.
    Run("const client = service.getContainerClient(args[0]);\n"
        "const names = [];\n"
        "for await (const b of client.listBlobsFlat()) {\n"
        "  out(String(names.length), await client.getBlobClient(b.name).downloadToBuffer());\n"
        "  names.push(b.name);\n"
        "}\n"
        "out('names', names.map(n => n + '\\n').join(''));",
        {container}, folder.Path());
    std::map<std::string, std::string> blobs;
    std::istringstream lines(AzuritePeerLocal::ReadFile(folder.Path() / "names"));
    std::size_t index = 0;
    // The index advances with the lines and so pairs each name with its numbered file. The map
    // then orders the blobs by name, not by listing position.
    for (std::string name; std::getline(lines, name); ++index)
    {
        blobs[name] = AzuritePeerLocal::ReadFile(folder.Path() / std::to_string(index));
    }
    return blobs;
}

std::string AzureBlobNode::GetBlobWithSas(const std::string& container, const std::string& blob,
                                          const std::string& sas) const
{
    ScratchFolder folder;
    // This client is built from the URL alone, without the prelude's credential, so access rests
    // on the SAS query. A refused token makes the program fail, and Run throws.
    Run("const client = new blob.BlobClient(url + '/' + account + '/' + args[0] + '/' + "
        "args[1] + '?' + args[2]);\n"
        "out('body', await client.downloadToBuffer());",
        {container, blob, sas}, folder.Path());
    return AzuritePeerLocal::ReadFile(folder.Path() / "body");
}
