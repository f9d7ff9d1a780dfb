// A tunnel prepared from the service emulator, written by the profile cache, brought up by the
// daemon's own serving code (relocated onto a simulated macOS root).
#include "TaskRunner.h"

#include "Platform/InMemoryKeychainBackend.h"
#include "Platform/KIVAppLocations.h"
#include "Services/Provisioning/VPNProfileService.h"
#include "ServiceEmulator.h"
#include "sim_root.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// The uapi text carries keys as hex while the stored pair holds them as base64, so the expectation
// converts the key before searching.
std::string hexOfBase64(const QString& base64) {
    return QByteArray::fromBase64(base64.toLatin1()).toHex().toStdString();
}

}  // namespace

// The test resolves a profile against the emulator, which also writes the helper file through the
// cache, and points the simulated daemon at that file. It then asks the daemon to come up. Finally
// it checks that the private key, the endpoint and the jc line reached the tunnel program's uapi
// input and the status report.
TEST(ProvisionedTunnel, TheDaemonBringsUpTheWrittenConfiguration) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    kivemu::ServiceEmulator emulator;
    ASSERT_TRUE(emulator.listen(0));
    // The session token authorizes every request that resolveProfile makes to the emulator.
    const QString token = emulator.mintSession().accessToken;

    const QString support = dir.filePath(QStringLiteral("Application Support"));
    // An in-memory keychain backend keeps keys out of the real keychain. The key and identity
    // stores share it with the folders under the temporary directory.
    auto backend = std::make_shared<InMemoryKeychainBackend>();
    const KIVKeychainStore keychain(QStringLiteral("app.kiv.vpn.native.sensitive-storage"), backend);
    const AppSensitiveFileStore files{KIVAppLocations{.applicationSupport = support}};
    const VPNProfileCache cache(KIVAppLocations{.home = dir.filePath(QStringLiteral("home")), .applicationSupport = support});
    const VPNProfileService service(KIVAPIClient(emulator.baseUrl()), KIVDeviceIdentityStore(files, keychain),
                                    WireGuardKeyStore(files, keychain), cache);

    auto result = runTask(service.resolveProfile(token, QStringLiteral("fi"), VpnRoutingMode::allExceptRu, false));
    ASSERT_FALSE(result.error);
    const PreparedTunnel tunnel = *result.value;
    // Loaded after resolveProfile, so this is the pair that call generated and registered.
    const WireGuardKeyPair pair = *WireGuardKeyStore(files, keychain).load();

    kivtest::sim_root root;
    // The installation tells the daemon where the application's file is.
    root.write("state/config-path", cache.helperConfigPath().toStdString() + "\n");
    kivtest::daemon_proc daemon(root, {"--watch-ms", "200"});
    const std::string socket = root.paths().socket_path;
    // Each request is one newline-ended line. A failed connection becomes "<no connection>" so the
    // assertions still compare and print text.
    auto send = [&](const std::string& line) { return kivtest::request(socket, line + "\n").value_or("<no connection>"); };

    // On failure the daemon's log lines are printed to show why "up-no-antileak" did not answer
    // "ok".
    ASSERT_EQ(send("up-no-antileak"), "ok\n") << [&] {
        std::string log;
        for (const auto& line : root.log_lines()) log += line + "\n";
        return log;
    }();

    std::optional<std::string> uapiSet;
    // Only a uapi call whose stdin starts with "set=1\n" writes the configuration. If several were
    // recorded, the last one is kept.
    for (const auto& c : root.calls_of("amneziawg-go")) {
        if (c.argv == std::vector<std::string>{"uapi"} && c.stdin_text && c.stdin_text->rfind("set=1\n", 0) == 0) {
            uapiSet = c.stdin_text;
        }
    }
    ASSERT_TRUE(uapiSet);
    EXPECT_NE(uapiSet->find("\nprivate_key=" + hexOfBase64(pair.privateKey) + "\n"), std::string::npos) << *uapiSet;
    EXPECT_NE(uapiSet->find("\nendpoint=" + tunnel.device.endpoint->toStdString() + "\n"), std::string::npos) << *uapiSet;
    EXPECT_NE(uapiSet->find("\njc=4\n"), std::string::npos) << *uapiSet;

    const std::string status = send("status");
    // The status line must begin with "state=connected " and name the same endpoint that the
    // prepared tunnel carries.
    EXPECT_EQ(status.rfind("state=connected ", 0), 0u) << status;
    EXPECT_NE(status.find(" endpoint=" + tunnel.device.endpoint->toStdString() + " "), std::string::npos) << status;
    EXPECT_EQ(send("down"), "ok\n");
}
