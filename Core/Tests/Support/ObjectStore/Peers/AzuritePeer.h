#pragma once

// The Azure peer of the object-store tests: azurite's blob service (npm, installed by
// scripts/install-deps.sh into .deps/node) on 127.0.0.1 and a free port, telemetry off, over a
// data folder of its own so that it keeps its blobs across Restart. It checks the Shared Key
// signature of every request against the emulator's published account and key.
//
//     AzuritePeer& azurite = AzuritePeer::Shared();
//     AzureBlobNode node(azurite);           // an independent client (@azure/storage-blob)
//     node.CreateContainer("zt-test-1");
//     ... a store with suffix azurite.EndpointSuffix() or the emulator at azurite.Url() ...

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TestCertificates.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AzuritePeer
{
public:
    // The emulator's published account and key, which azurite accepts by default.
    static constexpr const char* accountName = "devstoreaccount1";
    static constexpr const char* accountKey =
        "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

    // Starts the peer; with `tls` it serves HTTPS with that certificate and key. Throws
    // PeerStartException when azurite is not installed or does not come up.
    explicit AzuritePeer(std::optional<CertificateFiles> tls = std::nullopt);

    void Stop() { m_process->Stop(); }
    // Starts it again (after Stop, or stops it first) on the same port and data folder.
    void Restart();

    std::uint16_t Port() const { return m_process->Port(); }
    // "http://127.0.0.1:<port>", or "https://localhost:<port>" over TLS (the name certificates
    // are made for): the emulator's endpoint, the account in the path.
    std::string Url() const;
    // "localhost:<port>": requests go to "<account>.blob.localhost:<port>", which resolves to
    // the loopback address, and azurite reads the account from the host's first label.
    std::string EndpointSuffix() const;

    static std::filesystem::path Program();

    // The one peer of the test binary, started on first use and stopped at exit.
    static AzuritePeer& Shared();
    // A container name no other test of the binary uses: "zt-<stem>-<n>", lower-case letters,
    // digits and single dashes, at most 63 characters.
    static std::string FreshContainerName(const std::string& stem);

private:
    ScratchFolder m_folder;
    bool m_tls;
    std::unique_ptr<PeerProcess> m_process;
};

// Azure's own JavaScript client (@azure/storage-blob, run by node) against the peer's emulator
// endpoint: it makes containers and reads back what a store wrote. Each call runs one node
// program (in the test process's shared interpreter, see Support/Peers/ScriptWorker.h) and
// throws std::runtime_error with its output when it fails.
class AzureBlobNode
{
public:
    explicit AzureBlobNode(const AzuritePeer& peer);

    void CreateContainer(const std::string& container) const;
    // The container's public access level: "" when none (private).
    std::string ContainerPublicAccess(const std::string& container) const;
    void PutBlob(const std::string& container, const std::string& blob,
                 const std::string& data) const;
    std::string GetBlob(const std::string& container, const std::string& blob) const;
    // Every blob name of the container, in the listing's order.
    std::vector<std::string> ListBlobs(const std::string& container) const;
    // Every blob of the container by name, listed and read by one process.
    std::map<std::string, std::string> GetBlobs(const std::string& container) const;
    // The bytes of the blob read with an account SAS token (the query, no "?") and no key.
    std::string GetBlobWithSas(const std::string& container, const std::string& blob,
                               const std::string& sas) const;

private:
    std::string Run(const std::string& script, const std::vector<std::string>& arguments,
                    const std::filesystem::path& workFolder) const;

    std::string m_url;
};
