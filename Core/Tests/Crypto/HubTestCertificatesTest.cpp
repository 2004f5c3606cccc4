#include "Support/Hub/HubTestCertificates.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubTestCertificatesTestLocal {
namespace {

// What `openssl verify` says of the certificate against the CA file (its last line).
std::string Verify(const std::filesystem::path& caFile, const CertificateFiles& certificate,
                   const std::filesystem::path& folder)
{
    const auto log = folder / "verify.log";
    RunProgram({"openssl", "verify", "-CAfile", caFile.string(), certificate.certificate.string()},
               log);
    std::string text = ReadTextFile(log);
    while (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);
}

std::string Subject(const CertificateFiles& certificate, const std::filesystem::path& folder)
{
    const auto log = folder / "subject.log";
    RunProgram({"openssl", "x509", "-noout", "-subject", "-ext", "subjectAltName", "-in",
                certificate.certificate.string()},
               log);
    return ReadTextFile(log);
}

TEST(HubTestCertificatesTest, MakesTheHubChainAndTheVariantsThatFail)
{
    const HubTestCertificates certificates("files");
    const ScratchFolder folder;
    const std::string suffix = HubTestCertificates::DomainSuffix();
    EXPECT_EQ(certificates.HubName(), "files." + suffix);
    EXPECT_NE(suffix.find(".invalid"), std::string::npos) << "a default build names no real host";

    const auto& ca = certificates.CaFile();
    EXPECT_EQ(Verify(ca, certificates.Hub(), folder.Path()),
              certificates.Hub().certificate.string() + ": OK");
    EXPECT_EQ(Verify(ca, certificates.WebService(), folder.Path()),
              certificates.WebService().certificate.string() + ": OK");
    EXPECT_EQ(Verify(ca, certificates.WrongName(), folder.Path()),
              certificates.WrongName().certificate.string() + ": OK");
    EXPECT_EQ(Verify(certificates.OtherCaFile(), certificates.OtherCa(), folder.Path()),
              certificates.OtherCa().certificate.string() + ": OK");
    EXPECT_EQ(Verify(certificates.MisnamedCaFile(), certificates.MisnamedCaHub(), folder.Path()),
              certificates.MisnamedCaHub().certificate.string() + ": OK");
    EXPECT_EQ(Verify(ca, certificates.OtherCa(), folder.Path()),
              "error " + certificates.OtherCa().certificate.string() + ": verification failed");
    EXPECT_NE(ReadTextFile(folder.Path() / "verify.log").find("unable to get local issuer"),
              std::string::npos);
    Verify(ca, certificates.Expired(), folder.Path());
    EXPECT_NE(ReadTextFile(folder.Path() / "verify.log").find("certificate has expired"),
              std::string::npos);
    Verify(ca, certificates.SelfSigned(), folder.Path());
    EXPECT_NE(ReadTextFile(folder.Path() / "verify.log").find("self-signed certificate"),
              std::string::npos);

    const std::string hubNames = Subject(certificates.Hub(), folder.Path());
    EXPECT_NE(hubNames.find("CN = files." + suffix), std::string::npos) << hubNames;
    EXPECT_NE(hubNames.find("DNS:*." + suffix + ", DNS:files." + suffix), std::string::npos)
        << hubNames;
    const std::string caName = Subject({ca, {}}, folder.Path());
    EXPECT_NE(caName.find("CN = *." + suffix), std::string::npos) << caName;
    const std::string webNames = Subject(certificates.WebService(), folder.Path());
    EXPECT_NE(webNames.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << webNames;
}

} // namespace
} // namespace HubTestCertificatesTestLocal
