// kiv-service-emulator: serves the service's REST API on loopback for the app, the tests
// and the demo. Prints one line "KIV_EMULATOR_URL=<base URL>" once it listens.

#include "ServiceEmulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kiv-service-emulator"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for the KIV service backend, listening on 127.0.0.1 only."));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("TCP port on 127.0.0.1; 0 picks a free one."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    parser.addOption(portOption);
    QCommandLineOption autoApproveOption(
        QStringLiteral("auto-approve"),
        QStringLiteral("The sign-in page signs the demo account in at once, without its form."));
    parser.addOption(autoApproveOption);
    QCommandLineOption prefixOption(
        QStringLiteral("path-prefix"),
        QStringLiteral("Also serve the routes under this path; the printed URL includes it."),
        QStringLiteral("path"));
    parser.addOption(prefixOption);
    QCommandLineOption vpnServerOption(
        QStringLiteral("vpn-server"),
        QStringLiteral("Tunnel server address that every location's profile names."),
        QStringLiteral("address"));
    parser.addOption(vpnServerOption);
    parser.process(app);

    bool ok = false;
    // toUInt fails on text that is not a number and on negatives; 0 is allowed and lets the system
    // pick a free port.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "kiv-service-emulator: invalid port\n");
        return 2;
    }

    kivemu::ServiceEmulator emulator;
    emulator.setAutoApprove(parser.isSet(autoApproveOption));
    // Both values are empty when their options are absent.
    emulator.setPathPrefix(parser.value(prefixOption).toUtf8());
    emulator.setVpnServerAddress(parser.value(vpnServerOption));
    if (!emulator.listen(quint16(port))) {
        std::fprintf(stderr, "kiv-service-emulator: cannot listen on 127.0.0.1:%u: %s\n", port,
                     qPrintable(emulator.errorString()));
        return 1;
    }
    // Flushed at once, so a parent process reading stdout through a pipe sees the URL as soon as
    // the server listens.
    std::printf("KIV_EMULATOR_URL=%s\n", qPrintable(emulator.baseUrl().toString()));
    std::fflush(stdout);
    return app.exec();
}
