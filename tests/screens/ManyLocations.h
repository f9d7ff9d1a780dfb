#pragma once

// The long list of locations the server picker's view test and its benchmark open: the
// service's reply listing them, and steps that wait until the window has drawn them.

#include "ServiceEmulator.h"
#include "ViewHarness.h"

#include <QByteArray>
#include <QObject>
#include <QQuickWindow>

#include <functional>

// `count` usable locations: Frankfurt of the seed first (its profile is served), then
// numbered ones, as the emulator's reply to every locations request.
inline kivemu::Fault manyLocationsReply(int count) {
    QByteArray body = "[";
    body += R"({"id":"de","country_code":"DE","city":"Frankfurt","flag_emoji":"🇩🇪","availability":"available","status":"online","healthy_nodes":3,"latency_ms":38.4})";
    for (int i = 1; i < count; ++i) {
        const QByteArray n = QByteArray::number(i).rightJustified(6, '0');
        body += R"(,{"id":"loc-)" + n + R"(","country_code":"XX","city":"City )" + n +
                R"(","availability":"available","status":"online","healthy_nodes":)" + QByteArray::number(1 + i % 9) +
                R"(,"latency_ms":)" + QByteArray::number(10 + i % 90) + "}";
    }
    kivemu::Fault reply;
    reply.path = "/v1/locations";
    reply.status = 200;
    reply.body = body + "]";
    return reply;
}

// Runs a step that changes the view, then waits until the window has drawn a frame after it.
class DrawnSteps {
public:
    explicit DrawnSteps(ViewHarness& harness) : harness_(harness) {
        QObject::connect(harness_.window(), &QQuickWindow::frameSwapped, harness_.window(), [this] { ++frames_; });
    }
    bool operator()(const std::function<void()>& step) {
        const int before = frames_;
        step();
        harness_.window()->update();
        return harness_.waitUntil([&] { return frames_ > before; });
    }

private:
    ViewHarness& harness_;
    int frames_ = 0;
};
