/*
 * Drives an S3 endpoint through Python programs that use boto3, and has botocore compute request
 * signatures to compare with. Run puts a prelude before the script, which creates the client from
 * the endpoint, keys and CA bundle held by the object. Object bodies travel through files in a
 * scratch folder, while listed keys and signatures are read from the program's printed text. A
 * program that exits with a non-zero status becomes an exception carrying its output.
 */
#include "Support/ObjectStore/Peers/Boto3.h"

#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/ScriptWorker.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Boto3Local {

// The four values unpacked from sys.argv must match the order in Run. An empty CA path becomes
// None, which leaves botocore's default certificate check in place. Path addressing keeps the
// bucket out of the host name, so the endpoint's host is used as given. The text ends with a
// newline, so a script appended to it starts at column zero, as Python's indentation rules need.
const char* const prelude = R"(import sys, boto3, botocore.config
endpoint, key_id, secret, ca = sys.argv[1:5]
args = sys.argv[5:]
s3 = boto3.client("s3", endpoint_url=endpoint, aws_access_key_id=key_id,
                  aws_secret_access_key=secret, region_name="us-east-1",
                  verify=(ca if ca else None),
                  config=botocore.config.Config(signature_version="s3v4",
                                                s3={"addressing_style": "path"},
                                                retries={"max_attempts": 1}))
)";

// An unopenable file reads as an empty string, the same result as an empty file.
std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::stringstream content;
    content << stream.rdbuf();
    return content.str();
}

} // namespace Boto3Local

Boto3::Boto3(std::string endpointUrl, std::string accessKeyId, std::string secretKey,
             std::filesystem::path caBundle)
    : m_endpointUrl(std::move(endpointUrl))
    , m_accessKeyId(std::move(accessKeyId))
    , m_secretKey(std::move(secretKey))
    , m_caBundle(std::move(caBundle))
{}

std::string Boto3::Run(const std::string& script, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workFolder) const
{
    // An empty m_caBundle is still passed, as an empty string: leaving it out would shift the
    // caller's arguments into its place.
    std::vector<std::string> argv = {m_endpointUrl, m_accessKeyId, m_secretKey,
                                     m_caBundle.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Appended last, so scripts reach the folder as args[-1] however many arguments the caller
    // gave.
    argv.push_back(workFolder.string());
    std::string text;
    const int status = RunPythonProgram(std::string(Boto3Local::prelude) + script, argv, text);
    if (status != 0)
    {
        throw std::runtime_error(
            "boto3 failed (is python3-boto3 installed? scripts/install-deps.sh "
            "installs it): " +
            text);
    }
    return text;
}

void Boto3::CreateBucket(const std::string& bucket) const
{
    ScratchFolder folder;
    // The client's region is us-east-1, the one for which S3 needs no LocationConstraint.
    Run("s3.create_bucket(Bucket=args[0])\n", {bucket}, folder.Path());
}

void Boto3::PutObject(const std::string& bucket, const std::string& key,
                      const std::string& data) const
{
    ScratchFolder folder;
    const auto file = folder.Path() / "data";
    // The stream is a temporary, closed at the end of the statement, so the script finds the whole
    // body on disk.
    std::ofstream(file, std::ios::binary) << data;
    Run("s3.put_object(Bucket=args[0], Key=args[1], Body=open(args[2], 'rb').read())\n",
        {bucket, key, file.string()}, folder.Path());
}

std::string Boto3::GetObject(const std::string& bucket, const std::string& key) const
{
    // The bytes go through a file: the program's output carries its messages too.
    ScratchFolder folder;
    Run("import os\n"
        "open(os.path.join(args[-1], 'body'), 'wb').write("
        "s3.get_object(Bucket=args[0], Key=args[1])['Body'].read())\n",
        {bucket, key}, folder.Path());
    return Boto3Local::ReadFile(folder.Path() / "body");
}

std::vector<std::string> Boto3::ListKeys(const std::string& bucket, const std::string& prefix) const
{
    ScratchFolder folder;
    // The paginator follows the listing over as many pages as there are. Prefix is left out when
    // it is empty, and a page without matches has no 'Contents' entry, hence the default of an
    // empty list. With no match at all nothing is printed and the result is empty.
    const std::string text =
        Run("for page in s3.get_paginator('list_objects').paginate(\n"
            "        Bucket=args[0], **({'Prefix': args[1]} if args[1] else {})):\n"
            "    for entry in page.get('Contents', []):\n"
            "        print(entry['Key'])\n",
            {bucket, prefix}, folder.Path());
    std::vector<std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        keys.push_back(line);
    }
    return keys;
}

std::map<std::string, std::string> Boto3::GetObjects(const std::string& bucket) const
{
    // Each body goes to a file of its own, numbered in the listing's order; the keys follow in
    // one file of lines.
    ScratchFolder folder;
    // len(keys) is read before the key is appended, so the first body goes to file "0" and the
    // second to "1". Keys may contain slashes and are therefore not used as file names.
    Run("import os\n"
        "keys = []\n"
        "for page in s3.get_paginator('list_objects').paginate(Bucket=args[0]):\n"
        "    for entry in page.get('Contents', []):\n"
        "        body = s3.get_object(Bucket=args[0], Key=entry['Key'])['Body'].read()\n"
        "        open(os.path.join(args[-1], str(len(keys))), 'wb').write(body)\n"
        "        keys.append(entry['Key'])\n"
        "open(os.path.join(args[-1], 'keys'), 'w').write(''.join(k + '\\n' for k in keys))\n",
        {bucket}, folder.Path());
    std::map<std::string, std::string> objects;
    std::istringstream lines(Boto3Local::ReadFile(folder.Path() / "keys"));
    std::size_t index = 0;
    // Line number and file number advance together. Every key ends in a newline in the file, so an
    // empty bucket gives no lines and an empty map.
    for (std::string key; std::getline(lines, key); ++index)
    {
        objects[key] = Boto3Local::ReadFile(folder.Path() / std::to_string(index));
    }
    return objects;
}

// Signs the cases in one Python run without sending any request. The signatures come back in the
// order of the cases, made with this object's key id and secret, which the prelude defines for the
// script.
std::vector<std::string> Boto3::SignaturesOf(const std::vector<SigningCase>& cases) const
{
    ScratchFolder folder;
    const auto file = folder.Path() / "cases";
    {
        // The enclosing block closes the stream before Run starts the program, so the file is
        // complete when read.
        std::ofstream out(file, std::ios::binary);
        for (const auto& c : cases)
        {
            // One tagged line per field, with tabs between the parts, and "E" to end the case. A
            // GET with the header a=1 becomes M, U and D lines, then "H", "a", "1", then "E". Tabs
            // and newlines separate the fields, so values must contain neither.
            out << "M\t" << c.method << "\nU\t" << c.url << "\nD\t" << c.amzDate << "\n";
            for (const auto& [name, value] : c.headers)
            {
                out << "H\t" << name << "\t" << value << "\n";
            }
            for (const auto& [name, value] : c.query)
            {
                out << "Q\t" << name << "\t" << value << "\n";
            }
            out << "E\n";
        }
    }
    // The "E" line triggers the signing and then resets the case, since headers and query pairs
    // would otherwise carry over into the next one. The replaced payload function puts
    // UNSIGNED-PAYLOAD where a body hash would go. Calling canonical_request, string_to_sign and
    // signature directly avoids add_auth, which would overwrite the case's date with the current
    // time.
    const std::string text = Run(
        "import botocore.auth, botocore.credentials, botocore.awsrequest\n"
        "creds = botocore.credentials.Credentials(key_id, secret)\n"
        "auth = botocore.auth.S3SigV4Auth(creds, 's3', 'us-east-1')\n"
        "auth.payload = lambda request: 'UNSIGNED-PAYLOAD'\n"
        "case = {'headers': [], 'query': []}\n"
        "for line in open(args[0], encoding='utf-8').read().split('\\n'):\n"
        "    parts = line.split('\\t')\n"
        "    if parts[0] == 'M': case['method'] = parts[1]\n"
        "    elif parts[0] == 'U': case['url'] = parts[1]\n"
        "    elif parts[0] == 'D': case['date'] = parts[1]\n"
        "    elif parts[0] == 'H': case['headers'].append((parts[1], parts[2]))\n"
        "    elif parts[0] == 'Q': case['query'].append((parts[1], parts[2]))\n"
        "    elif parts[0] == 'E':\n"
        "        request = botocore.awsrequest.AWSRequest(method=case['method'], url=case['url'],\n"
        "                                                 params=case['query'])\n"
        "        for name, value in case['headers']: request.headers[name] = value\n"
        "        request.context['timestamp'] = case['date']\n"
        "        canonical = auth.canonical_request(request)\n"
        "        print('SIGNATURE', auth.signature(auth.string_to_sign(request, canonical), "
        "request))\n"
        "        case = {'headers': [], 'query': []}\n",
        {file.string()}, folder.Path());
    std::vector<std::string> signatures;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
    {
        // Output without the marker is skipped, so other messages do not end up among the
        // signatures. The marker with its space is 10 characters long: "SIGNATURE 3fa9" yields
        // "3fa9".
        if (line.rfind("SIGNATURE ", 0) == 0)
        {
            signatures.push_back(line.substr(10));
        }
    }
    return signatures;
}
