#pragma once
// Providers for the test services of scripts/with-services.sh: the OpenSSH server and the S3 test
// server on 127.0.0.1, each with a fresh folder of its own for the calling test.

#include "VaelBeamCore/S3/S3R2StorageProvider.hpp"
#include "VaelBeamCore/SFTP/SFTPStorageProvider.hpp"
#include "VaelKit/Core/Uuid.hpp"
#include "testsupport/TestSupport.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vael::test {

struct TestEndpoint {
    std::shared_ptr<BeamStorageProvider> provider;
    std::string root;  // a folder of this test's own on the endpoint, not yet created
};

// The variables a service exported, or nullopt when one is missing (the test then skips, or
// fails where services are required).
inline std::optional<std::map<std::string, std::string>> serviceVariables(std::initializer_list<const char*> names) {
    std::map<std::string, std::string> values;
    for (const char* name : names) {
        auto value = serviceVariable(name);
        if (!value) return std::nullopt;
        values[name] = *value;
    }
    return values;
}

inline std::optional<TestEndpoint> sftpTestEndpoint() {
    const auto vars = serviceVariables({"VAEL_TEST_SSHD_PORT", "VAEL_TEST_SSHD_USER", "VAEL_TEST_SSHD_KEY",
                                        "VAEL_TEST_SSHD_KNOWN_HOSTS", "VAEL_TEST_SSHD_ROOT"});
    if (!vars) return std::nullopt;
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Test SFTP server";
    p.kind = ConnectionProtocolKind::sftp;
    p.host = "127.0.0.1";
    p.port = std::stoll(vars->at("VAEL_TEST_SSHD_PORT"));
    p.username = vars->at("VAEL_TEST_SSHD_USER");
    p.sftpAuthMethod = SFTPAuthMethod::sshKey;
    p.privateKeyPath = vars->at("VAEL_TEST_SSHD_KEY");
    auto provider = std::make_shared<SFTPStorageProvider>(
        p, std::nullopt,
        std::vector<std::string>{"-F", "/dev/null", "-o", "UserKnownHostsFile=" + vars->at("VAEL_TEST_SSHD_KNOWN_HOSTS")});
    return TestEndpoint{provider, vars->at("VAEL_TEST_SSHD_ROOT") + "/" + Uuid::random().string()};
}

inline std::optional<TestEndpoint> s3TestEndpoint() {
    const auto vars = serviceVariables(
        {"VAEL_TEST_S3_ENDPOINT", "VAEL_TEST_S3_ACCESS_KEY", "VAEL_TEST_S3_SECRET_KEY", "VAEL_TEST_S3_BUCKET"});
    if (!vars) return std::nullopt;
    ConnectionProfile p;
    p.id = Uuid::random();
    p.name = "Test bucket";
    p.kind = ConnectionProtocolKind::s3Compatible;
    p.endpointURL = vars->at("VAEL_TEST_S3_ENDPOINT");
    p.bucket = vars->at("VAEL_TEST_S3_BUCKET");
    p.accessKeyID = vars->at("VAEL_TEST_S3_ACCESS_KEY");
    p.region = "us-east-1";
    p.usePathStyleAddressing = true;
    auto provider = std::make_shared<S3R2StorageProvider>(p, vars->at("VAEL_TEST_S3_SECRET_KEY"));
    return TestEndpoint{provider, "/" + Uuid::random().string()};
}

}  // namespace vael::test

// The endpoint of a test service, or the test skips (fails where services are required).
#define VAEL_REQUIRE_ENDPOINT(var, make)                                         \
    auto var##_opt = (make)();                                                   \
    if (!var##_opt) {                                                            \
        if (::vael::test::servicesRequired()) FAIL() << #make << ": service not up"; \
        GTEST_SKIP() << #make << ": service not up";                             \
    }                                                                            \
    const ::vael::test::TestEndpoint var = *var##_opt
