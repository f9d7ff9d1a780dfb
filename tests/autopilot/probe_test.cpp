// The probes against real sockets on this machine: a listener, a refused port, a listener
// that never accepts, a name that does not resolve, and HTTP answers of several statuses.
#include "RefusingPort.h"
#include "Services/Autopilot/VpnAutopilotService.h"

#include "ScriptedHttpServer.h"
#include "TaskRunner.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// A loopback port that nothing listens on: bound, then released.
// A loopback listener whose accept queue is full, so further SYNs go unanswered.
class SilentListener {
public:
    SilentListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 0), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Fill the queue with connections that are never accepted. Once the first one is
        // established the queue is full, and the kernel drops every further SYN.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.push_back(fd);
        }
        pollfd first{fillers_.front(), POLLOUT, 0};
        EXPECT_EQ(::poll(&first, 1, kivtest::hangLimitMsecs), 1) << "the accept queue never filled";
        int error = -1;
        socklen_t size = sizeof error;
        ::getsockopt(fillers_.front(), SOL_SOCKET, SO_ERROR, &error, &size);
        EXPECT_EQ(error, 0);
    }
    ~SilentListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};

VpnAutopilotService serviceFor(const QUrl& base) { return VpnAutopilotService(KIVAPIClient(base)); }

TEST(AutopilotProbe, ReachableEndpointReportsLatency) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    ScriptedHttpServer api;
    api.script(ScriptedReply::json(404, "{}"));

    const auto out = runTask(serviceFor(api.url("/prefix?x=1"))
                                 .probe("127.0.0.1:" + QString::number(listener.serverPort())));
    ASSERT_TRUE(out.ok());
    const auto& r = *out.value;
    EXPECT_EQ(r.dnsOk, true);
    ASSERT_TRUE(r.endpointLatencyMs);
    EXPECT_GE(*r.endpointLatencyMs, 0.0);
    EXPECT_LT(*r.endpointLatencyMs, 3000.0);
    EXPECT_FALSE(r.endpointProbeError);
    EXPECT_EQ(r.httpsOk, true);  // 404 still means the origin answered
    EXPECT_FALSE(r.httpsProbeError);
    ASSERT_EQ(api.received().size(), 1);
    EXPECT_EQ(api.received()[0].path, "/v1/app/remote-config");
    EXPECT_EQ(api.received()[0].query, "");
    EXPECT_FALSE(api.received()[0].header("Authorization"));
    EXPECT_FALSE(api.received()[0].header("X-Kiv-Platform"));
}

TEST(AutopilotProbe, RefusedAndUnresolvableEndpoints) {
    ScriptedHttpServer api;
    api.script(ScriptedReply::json(503, "{}"));
    api.script(ScriptedReply::json(200, "{}"));

    const RefusingPort closed;
    const auto refused = runTask(serviceFor(api.url()).probe(closed.endpoint()));
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.value->dnsOk, true);
    EXPECT_FALSE(refused.value->endpointLatencyMs);
    ASSERT_TRUE(refused.value->endpointProbeError);
    EXPECT_FALSE(refused.value->endpointProbeError->contains("timed out"));
    EXPECT_EQ(refused.value->httpsOk, false);  // a server error does not count
    EXPECT_FALSE(refused.value->httpsProbeError);

    const auto unresolved = runTask(serviceFor(api.url()).probe("no-such-host.invalid:51820"));
    ASSERT_TRUE(unresolved.ok());
    EXPECT_EQ(unresolved.value->dnsOk, false);
    ASSERT_TRUE(unresolved.value->endpointProbeError);
    EXPECT_TRUE(unresolved.value->endpointProbeError->contains("DNS"));
    EXPECT_EQ(unresolved.value->httpsOk, true);
}

TEST(AutopilotProbe, SilentEndpointTimesOutAtThreeSeconds) {
    SilentListener silent;
    // The API origin is unreachable too: its failure is an error text, not a status.
    const RefusingPort closed;
    auto service = serviceFor(closed.url());
    QElapsedTimer clock;
    clock.start();
    const auto out = runTask(service.probe("127.0.0.1:" + QString::number(silent.port())));
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value->dnsOk, true);
    EXPECT_FALSE(out.value->endpointLatencyMs);
    EXPECT_EQ(out.value->endpointProbeError, "endpoint probe timed out");
    EXPECT_EQ(out.value->httpsOk, false);
    EXPECT_TRUE(out.value->httpsProbeError);
    // About three seconds: clearly not an early give-up, and bounded, not a hang. The
    // bounds leave room for a loaded machine.
    EXPECT_GE(elapsed, 2700);
    EXPECT_LT(elapsed, 10000);
}

TEST(AutopilotProbe, NoEndpointRunsOnlyTheHttpsProbe) {
    ScriptedHttpServer api;
    api.script(ScriptedReply::json(405, ""));
    const auto out = runTask(serviceFor(api.url()).probe(std::nullopt));
    ASSERT_TRUE(out.ok());
    VpnAutopilotProbeResult expected;
    expected.httpsOk = true;
    EXPECT_EQ(*out.value, expected);
}

TEST(AutopilotUsage, PicksTheDeviceAndSwallowsFailures) {
    ScriptedHttpServer api;
    api.script(ScriptedReply::json(
        200, R"({"usage":[{"device_id":"other","connected":true},
                          {"device_id":"dev","seconds_since_handshake":12}]})"));
    api.script(ScriptedReply::json(500, R"({"message":"boom"})"));
    api.script(ScriptedReply::json(200, R"({"usage":[{"connected":true}]})"));
    auto service = serviceFor(api.url());

    const auto found = runTask(service.usage("token", QString("dev")));
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(*found.value);
    EXPECT_EQ((*found.value)->secondsSinceHandshake, 12);
    EXPECT_EQ(api.received()[0].path, "/v1/devices/usage");

    EXPECT_FALSE(*runTask(service.usage("token", QString("dev"))).value);   // HTTP 500
    EXPECT_FALSE(*runTask(service.usage("token", QString("dev"))).value);   // undecodable
    EXPECT_FALSE(*runTask(service.usage("token", QString(""))).value);      // no request
    EXPECT_FALSE(*runTask(service.usage("token", std::nullopt)).value);
    EXPECT_EQ(api.received().size(), 3);
}

}  // namespace
