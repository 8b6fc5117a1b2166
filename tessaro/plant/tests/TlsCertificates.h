/*
 * Runs one shell script of openssl commands at the first use and keeps the resulting keys and
 * certificates in a scratch folder, from which the tests take them by file name.
 */
#pragma once
// The TLS tests' key material, made once per program with openssl.
#include <cstdlib>
#include <string>

#include "Base/testsupport/ScratchFolder.h"

// A CA, the server's certificate with its key as encrypted PKCS#8, a client certificate of
// the CA and one of another CA; made once for the program.
class Certificates {
public:
    // The static local is built by the first call; its folder lives until the program ends.
    static Certificates& Get() {
        static Certificates certificates;
        return certificates;
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }
    // Stays false when the script fails; the test fixture checks it.
    bool ok = false;

private:
    Certificates() {
        const std::string d = folder_.Path().string();
        // A self-signed certificate with its unencrypted key, used for both CAs.
        auto req = [&](const std::string& name, const std::string& cn) {
            return "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                   "-subj /CN=" +
                   cn + " -keyout '" + d + "/" + name + ".key' -out '" + d + "/" + name + ".pem'";
        };
        // Makes a key and a signing request, then has the named CA sign it.
        auto signedBy = [&](const std::string& name, const std::string& ca, const std::string& cn) {
            return "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=" +
                   cn + " -keyout '" + d + "/" + name + ".key' -out '" + d + "/" + name +
                   ".csr' && openssl x509 -req -days 2 -in '" + d + "/" + name + ".csr' -CA '" + d +
                   "/" + ca + ".pem' -CAkey '" + d + "/" + ca + ".key' -CAcreateserial -out '" + d +
                   "/" + name + ".pem'";
        };
        // umask 077 leaves the files readable to their owner alone, as ReadFiles demands. The
        // server's key is made plain as server0.key and then encrypted into server.key.
        const std::string script =
                "set -e; exec >/dev/null 2>&1; umask 077; " + req("ca", "TestCA") + "; " +
                req("otherca", "OtherCA") + "; " + signedBy("server0", "ca", "localhost") + "; " +
                signedBy("client", "ca", "Client") + "; " +
                signedBy("stranger", "otherca", "Stranger") + "; printf 'Secret-Phrase-42\\n' > '" +
                d +
                "/phrase'; openssl pkcs8 -topk8 -v2 "
                "aes-256-cbc -in '" +
                d + "/server0.key' -out '" + d +
                "/server.key' -passout "
                "file:'" +
                d + "/phrase'; cp '" + d + "/server0.pem' '" + d + "/server.pem'";
        ok = std::system(("sh -c \"" + script + "\"").c_str()) == 0;
    }
    // Initialised before the constructor's body, which already needs the path.
    testsupport::ScratchFolder folder_{"tlscerts"};
};
