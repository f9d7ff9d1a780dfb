#pragma once

#include "ScriptedHttpServer.h"
#include "TaskRunner.h"

#include "Platform/BundleInfo.h"
#include "Services/APIClient/KIVAPIClient.h"
#include "Support/Clock.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A client pointed at a scripted server, a clock that stands still, and bundle facts
// that the test writes itself.
class ApiTest : public ::testing::Test {
protected:
    ApiTest() {
        bundleInfo(R"({"CFBundleShortVersionString":"2.3.4","CFBundleVersion":"57"})");
    }
    ~ApiTest() override {
        BundleInfo::setInfoFilePathForTesting({});
        KIVAPIClient::setRequestTimeoutForTesting(std::chrono::milliseconds(0));
    }

    void bundleInfo(const QByteArray& json) {
        const QString path = dir_.filePath(QStringLiteral("Info.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write Info.json");
        file.write(json);
        file.close();
        BundleInfo::setInfoFilePathForTesting(path);
    }

    const ReceivedRequest& only() const {
        if (server.received().size() != 1) {
            ADD_FAILURE() << "expected one request, got " << server.received().size();
            static ReceivedRequest none;
            return none;
        }
        return server.received().front();
    }

    static Json bodyJson(const ReceivedRequest& r) { return Json::parse(r.body.toStdString()); }

    QTemporaryDir dir_;
    ScriptedHttpServer server;
    KIVManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(12, 30, 45, 678), Qt::UTC)};
    KIVAPIClient client{server.url(), clock};
};
