#include "FakeHelperDaemon.h"
#include "FakeInstaller.h"
#include "ManualScheduler.h"
#include "Services/HelperLink/KIVHelperModel.h"
#include "Support/KIVError.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char* kConnectedLine =
    "state=connected iface=utun7 endpoint=203.0.113.5:51820 socket_exists=true route_ok=true "
    "rx=10 tx=20 latest_handshake=1700000000 leak_protection=armed\n";
const char* kIdleLine =
    "state=disconnected iface= endpoint= socket_exists=false route_ok=false rx=0 tx=0 "
    "latest_handshake=0 leak_protection=off\n";

// Answers each request word from a table; "status" replies come from a queue when one
// is set, so a test can script a run of answers and failures.
class ScriptedHelper {
public:
    explicit ScriptedHelper(const std::string& socketPath)
        : daemon(socketPath, [this](const std::string& line) { return answer(line); }) {}

    void on(const std::string& word, FakeReply reply) {
        std::lock_guard lock(mutex_);
        replies_[word] = std::move(reply);
    }
    // From now on "status" tells whether a tunnel is up: an "ok" to an up command brings one
    // up, a down command takes it down.
    void followTunnel() {
        std::lock_guard lock(mutex_);
        followTunnel_ = true;
    }
    void queueStatus(std::vector<FakeReply> replies) {
        std::lock_guard lock(mutex_);
        statusQueue_.assign(replies.begin(), replies.end());
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const std::string& r : daemon.requests()) {
            if (r != "status") out.push_back(r);
        }
        return out;
    }

    FakeHelperDaemon daemon;

private:
    FakeReply answer(const std::string& line) {
        std::lock_guard lock(mutex_);
        const std::string word = line.substr(0, line.find(' '));
        if (word == "status" && !statusQueue_.empty()) {
            FakeReply next = statusQueue_.front();
            statusQueue_.pop_front();
            return next;
        }
        if (followTunnel_ && word == "status") return FakeReply{tunnelUp_ ? kConnectedLine : kIdleLine};
        FakeReply reply = word == "status" ? FakeReply{kIdleLine} : FakeReply{"ok\n"};
        if (auto it = replies_.find(word); it != replies_.end()) reply = it->second;
        if ((word == "up" || word == "up-no-antileak") && reply.bytes == "ok\n") tunnelUp_ = true;
        if (word == "down" || word == "down-keep-antileak") tunnelUp_ = false;
        return reply;
    }

    std::mutex mutex_;
    std::map<std::string, FakeReply> replies_;
    std::deque<FakeReply> statusQueue_;
    bool followTunnel_ = false;
    bool tunnelUp_ = false;
};

class HelperModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        helper.reset();  // its socket path is reused
        helper = std::make_unique<ScriptedHelper>(folder.path("h.sock"));
        settings.socketPath = folder.qpath("h.sock");
        // The model's poll and pauses run on the test's time.
        settings.scheduler = time;
        installer = std::make_shared<FakeInstaller>();
    }
    void TearDown() override {
        model.reset();
        drainExchanges();
    }
    // Runs a task of the model to its end, moving the test's time on while it only waits.
    template <class T>
    T await(QCoro::Task<T>&& task) {
        return awaitOn(*time, std::move(task));
    }

    KIVHelperModel& makeModel() {
        model = std::make_unique<KIVHelperModel>(installer, settings);
        QObject::connect(model.get(), &KIVHelperModel::statusChanged,
                         [this] { states.push_back(model->status().state); });
        QObject::connect(model.get(), &KIVHelperModel::isBusyChanged,
                         [this] { busyChanges.push_back(model->isBusy()); });
        QObject::connect(model.get(), &KIVHelperModel::messageChanged,
                         [this] { messages.push_back(model->message()); });
        return *model;
    }
    // The model's status as a poll of the daemon leaves it; the daemon answers idle again.
    void seedStatus(KIVHelperModel& m, const char* line) {
        helper->on("status", {line});
        await(m.refreshStatus(true));
        helper->on("status", {kIdleLine});
    }
    std::string upCommand(const char* word) const {
        return std::string(word) + " owner_pid=" + std::to_string(::getpid());
    }

    std::shared_ptr<KIVManualScheduler> time = std::make_shared<KIVManualScheduler>();
    SocketFolder folder;
    std::unique_ptr<ScriptedHelper> helper;
    KIVHelperModelSettings settings;
    std::shared_ptr<FakeInstaller> installer;
    std::unique_ptr<KIVHelperModel> model;
    std::vector<VpnConnectionState> states;
    std::vector<bool> busyChanges;
    std::vector<std::optional<QString>> messages;
};

TEST_F(HelperModelTest, InitialValuesAndDefaults) {
    auto& m = makeModel();
    EXPECT_EQ(m.status(), VpnStatus::disconnected);
    EXPECT_FALSE(m.isBusy());
    EXPECT_FALSE(m.message());
    EXPECT_FALSE(m.installState());
    EXPECT_EQ(m.client().socketPath(), folder.qpath("h.sock"));
    EXPECT_EQ(KIVHelperModelSettings{}.socketPath, "/var/run/kiv-helper.sock");
    EXPECT_EQ(KIVHelperModelSettings{}.pollInterval, 3000ms);
}

TEST_F(HelperModelTest, ConnectSendsItsCommandsInOrder) {
    for (bool antiLeak : {true, false}) {
        SCOPED_TRACE(antiLeak);
        SetUp();
        helper->on("status", {kConnectedLine});
        states.clear();
        busyChanges.clear();
        auto& m = makeModel();

        await(m.connectTunnel(antiLeak));

        const std::string up = upCommand(antiLeak ? "up" : "up-no-antileak");
        EXPECT_EQ(helper->daemon.requests(),
                  (std::vector<std::string>{"down-keep-antileak", up, "status"}));
        EXPECT_EQ(installer->readyCalls, std::vector<bool>{true});
        EXPECT_EQ(m.message(), QString("VPN подключен."));
        EXPECT_EQ(m.status(), VpnStatus::fromHelperResponse(kConnectedLine));
        EXPECT_EQ(m.installState(), installer->state);
        EXPECT_EQ(states, (std::vector<VpnConnectionState>{VpnConnectionState::connecting,
                                                            VpnConnectionState::connected}));
        EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
        model.reset();
    }
}

TEST_F(HelperModelTest, ReplyCountsAsSuccessOnlyWhenItTrimsToOk) {
    const std::pair<const char*, const char*> cases[] = {
        {"ok\n", "VPN подключен."},
        {" ok ", "VPN подключен."},
        {"ok", "VPN подключен."},
        {"OK\n", "Не удалось выполнить команду VPN."},
        {"okay\n", "Не удалось выполнить команду VPN."},
        {"error: Network error: operation already in progress\n", "Не удалось выполнить команду VPN."},
        {"error: could not open UAPI socket\n", "Helper запускается..."},
    };
    auto& m = makeModel();
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply);
        helper->on("up", {reply});
        await(m.connectTunnel(true));
        EXPECT_EQ(m.message(), QString(message));
        EXPECT_FALSE(m.isBusy());
    }
}

TEST_F(HelperModelTest, FailedUpIsNotRetriedAndEndsWithTheFinalStatus) {
    helper->on("up", {"error: Network error: operation already in progress\n"});
    helper->on("status", {kIdleLine});
    auto& m = makeModel();
    seedStatus(m, kConnectedLine);
    const int stateReadsBefore = installer->stateReads;

    await(m.connectTunnel(true));

    EXPECT_EQ(helper->daemon.requests(),
              (std::vector<std::string>{"status", "down-keep-antileak", upCommand("up"), "status"}));
    EXPECT_EQ(m.message(), QString("Не удалось выполнить команду VPN."));
    EXPECT_FALSE(m.isBusy());
    EXPECT_EQ(m.status(), VpnStatus::disconnected);  // from the final refresh
    EXPECT_EQ(installer->stateReads, stateReadsBefore);  // only a success reads the installation
}

TEST_F(HelperModelTest, AnUpThatOutlastsItsLimitIsSentOnceMoreAfterAnotherDownKeepAntiLeak) {
    settings.timings.receiveTimeout = 500ms;
    settings.timings.upReceiveTimeout = 500ms;
    helper->on("up", {"ok\n", 1500ms});  // the bring-up outlasts the client's wait
    auto& m = makeModel();

    await(m.connectTunnel(true));

    EXPECT_EQ(m.message(), QString("Не удалось выполнить команду VPN."));
    EXPECT_FALSE(m.isBusy());
    ASSERT_TRUE(runUntil([&] { return helper->commands().size() >= 4; }));
    EXPECT_EQ(helper->commands(), (std::vector<std::string>{"down-keep-antileak", upCommand("up"),
                                                             "down-keep-antileak", upCommand("up")}));
}

TEST(HelperTimingsTest, OnlyUpCommandsWaitForTheBringUp) {
    const KIVHelperTimings timings;
    EXPECT_EQ(timings.sendTimeout, 5000ms);
    EXPECT_EQ(timings.receiveTimeout, 5000ms);
    // At least the daemon's operation lock's stale age.
    EXPECT_GE(timings.upReceiveTimeout, 60000ms);
    const std::pair<KIVHelperCommand, std::chrono::milliseconds> commands[] = {
        {KIVHelperCommand::up(true, 42), timings.upReceiveTimeout},
        {KIVHelperCommand::up(false, 42), timings.upReceiveTimeout},
        {KIVHelperCommand::down(false), timings.receiveTimeout},
        {KIVHelperCommand::downKeepAntiLeak(), timings.receiveTimeout},
        {KIVHelperCommand::status(), timings.receiveTimeout},
        {KIVHelperCommand::diagnostics(), timings.receiveTimeout},
        {KIVHelperCommand::detachOwner(), timings.receiveTimeout},
    };
    for (const auto& [command, limit] : commands) {
        SCOPED_TRACE(command.line().toStdString());
        EXPECT_EQ(command.replyTimeout(timings), limit);
        EXPECT_EQ(command.isUp(), limit == timings.upReceiveTimeout);
    }
}

// A bring-up of thousands of routes keeps the daemon from answering anybody for far longer
// than the usual limit. The test's limits are the product's shortened: `usual` stands for
// 5 s, `upLimit` for the up command's own. Its own waits (the poll's interval, the pause
// between status attempts) run on the manual clock, which moves whenever the model waits
// on it; the daemon's delays are real.
struct LongUpRow {
    const char* name;
    FakeReply up;
    std::chrono::milliseconds upLimit;
    // Wide enough, where a command follows the up, for the daemon to first clear the status
    // reads that queued behind the bring-up (their clients gone), on a loaded machine too.
    std::chrono::milliseconds usual;
    bool interrupt;  // the user disconnects while the up waits
    std::vector<std::string> commands;
    QString message;
    bool clientWaitedPastTheUsualLimit;  // still there when the daemon ended the up's delay
    std::vector<VpnConnectionState> states;  // empty: not checked
};

void PrintTo(const LongUpRow& row, std::ostream* os) { *os << row.name; }

const char* const kUp = "<up>";

const LongUpRow longUpRows[] = {
    {"AnUpAnsweredLongAfterTheUsualLimitConnectsOnce", {"ok\n", 3s}, 8s, 1s, false,
     {"down-keep-antileak", kUp}, "VPN подключен.", true,
     {VpnConnectionState::connecting, VpnConnectionState::connected}},
    // No byte ever: after the daemon's delay it stays silent past the client's limit, and
    // every command and status read after it fails within that silence.
    {"AnUpThatNeverAnswersFailsAfterItsOwnLimitAndIsRetriedOnce", {"", 500ms, 2500ms}, 1s, 150ms, false,
     {"down-keep-antileak", kUp, "down-keep-antileak", kUp}, "Не удалось выполнить команду VPN.", true, {}},
    {"ADisconnectWhileTheUpWaitsRunsOnceTheDaemonIsFree", {"ok\n", 3s}, 8s, 1s, true,
     {"down-keep-antileak", kUp, "down"}, "VPN отключен.", true,
     {VpnConnectionState::connecting, VpnConnectionState::disconnecting, VpnConnectionState::disconnected}},
    {"ADisconnectWhileTheUpNeverAnswersStopsTheRetry", {"", 500ms, 2500ms}, 1s, 150ms, true,
     {"down-keep-antileak", kUp, "down"}, "Не удалось выполнить команду VPN.", true, {}},
};

class LongUpTest : public HelperModelTest, public ::testing::WithParamInterface<LongUpRow> {};

TEST_P(LongUpTest, TheUpWaitsForTheBringUpAndNothingElseActsOnTheBusyDaemon) {
    const LongUpRow& row = GetParam();
    const std::shared_ptr<KIVManualScheduler>& scheduler = time;
    settings.timings.receiveTimeout = row.usual;
    settings.timings.sendTimeout = row.usual;
    settings.timings.upReceiveTimeout = row.upLimit;
    helper->followTunnel();
    helper->on("up", row.up);
    auto& m = makeModel();
    await(m.start());  // from now on the poll asks for the status
    states.clear();
    const size_t before = helper->commands().size();  // the owner detach of the start

    auto connect = m.connectTunnel(true);
    std::optional<QCoro::Task<void>> interrupt;
    if (row.interrupt) {
        ASSERT_TRUE(runUntil([&] { return helper->commands().size() >= before + 2; }));  // the up is with the daemon
        interrupt.emplace(m.interruptWithDisconnect(true));
    }
    const auto ended = [&] { return connect.isReady() && (!interrupt || interrupt->isReady()); };
    // Meanwhile every poll waits behind the bring-up and fails.
    while (!ended()) {
        ASSERT_TRUE(runUntil([&] { return ended() || scheduler->pendingCount() > 0; }));
        if (!ended()) scheduler->advanceToNext();
    }

    ASSERT_TRUE(runUntil([&] { return helper->commands().size() >= before + row.commands.size(); }));
    std::vector<std::string> expected = row.commands;
    for (std::string& c : expected) {
        if (c == kUp) c = upCommand("up");
    }
    const auto commands = helper->commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + long(before), commands.end()), expected);
    EXPECT_EQ(m.message(), row.message);
    EXPECT_FALSE(m.isBusy());
    ASSERT_FALSE(helper->daemon.peerOpenAtReply().empty());
    // The first reply written (or its silence begun) is the up's: the client still waited then.
    const auto accepted = helper->daemon.requests();
    const auto up = std::find(accepted.begin(), accepted.end(), upCommand("up"));
    ASSERT_NE(up, accepted.end());
    const auto replies = helper->daemon.peerOpenAtReply();
    const size_t index = size_t(up - accepted.begin());
    ASSERT_LT(index, replies.size());
    EXPECT_EQ(replies[index], row.clientWaitedPastTheUsualLimit);
    // The states shown, one entry per change of state (a reading may change other fields).
    std::vector<VpnConnectionState> shown = states;
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    if (!row.states.empty()) {
        EXPECT_EQ(shown, row.states);
    }
    // The status shown never fell back to "disconnected" while the daemon was busy.
    if (row.states.empty()) {
        EXPECT_EQ(std::count(shown.begin(), shown.end(), VpnConnectionState::disconnected), 0);
        EXPECT_NE(m.status().state, VpnConnectionState::connected);
    }

    // A status read the poll still has under way ends before the test does.
    model.reset();
    do {
        drainExchanges();
    } while (scheduler->advanceToNext());
}

INSTANTIATE_TEST_SUITE_P(Rows, LongUpTest, ::testing::ValuesIn(longUpRows),
                         [](const auto& info) { return std::string(info.param.name); });

// One answer of the daemon held back until the test lets it go; after the hang limit it goes
// anyway, so that a test that failed first still ends.
struct HeldAnswer {
    std::promise<void> letGo;
    std::shared_future<void> done = letGo.get_future().share();
    std::atomic<int> held{0};
    void wait() const { done.wait_for(kivtest::hangLimit); }
};

// A reading that began first but comes back last (its exchange held up on the way) describes
// the daemon as it was before the reading already shown: it is dropped, not shown over it.
TEST_F(HelperModelTest, AReadingThatBeganEarlierButCameBackLastIsDropped) {
    auto gate = std::make_shared<HeldAnswer>();
    helper->daemon.setConcurrent(true);
    helper->daemon.setScript([gate](const std::string&) {
        if (gate->held.fetch_add(1) > 0) return FakeReply{kIdleLine};
        gate->wait();
        return FakeReply{kConnectedLine};
    });
    auto& m = makeModel();
    auto first = m.refreshStatus(true);
    ASSERT_TRUE(runUntil([&] { return gate->held.load() == 1; }));
    await(m.refreshStatus(true));
    EXPECT_EQ(m.status().state, VpnConnectionState::disconnected);
    gate->letGo.set_value();
    await(std::move(first));
    EXPECT_EQ(m.status().state, VpnConnectionState::disconnected);
    EXPECT_EQ(std::count(states.begin(), states.end(), VpnConnectionState::connected), 0);
}

// Other readings keep the busy state while a command's own reading is under way; one of them
// that begins later and comes back first does not stand in for that reading.
TEST_F(HelperModelTest, AReadingHeldDuringACommandDoesNotHideTheCommandsOwnReading) {
    auto gate = std::make_shared<HeldAnswer>();
    auto upServed = std::make_shared<std::atomic<bool>>(false);
    helper->daemon.setConcurrent(true);
    helper->daemon.setScript([gate, upServed](const std::string& line) {
        const std::string word = line.substr(0, line.find(' '));
        if (word == "up") upServed->store(true);
        if (word != "status") return FakeReply{"ok\n"};
        if (!upServed->load()) return FakeReply{kIdleLine};
        // The first reading after the up is the command's own: it waits for the test.
        if (gate->held.fetch_add(1) == 0) gate->wait();
        return FakeReply{kConnectedLine};
    });
    auto& m = makeModel();
    auto connect = m.connectTunnel(true);
    ASSERT_TRUE(runUntil([&] { return gate->held.load() == 1; }));
    await(m.refreshStatus(true));
    EXPECT_EQ(m.status().state, VpnConnectionState::connecting);
    gate->letGo.set_value();
    await(std::move(connect));
    EXPECT_EQ(m.status().state, VpnConnectionState::connected);
    EXPECT_EQ(m.message(), QStringLiteral("VPN подключен."));
}

TEST_F(HelperModelTest, SocketFailuresOfCommands) {
    struct Case {
        const char* name;
        QString socketPath;
        QString message;
    };
    const Case cases[] = {
        {"no daemon", folder.qpath("missing.sock"), "Helper запускается..."},
        {"path too long", QString(120, u'x'), "Helper запускается..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.socketPath = c.socketPath;
        auto& m = makeModel();
        await(m.connectTunnel(false));
        EXPECT_EQ(m.message(), c.message);
        EXPECT_FALSE(m.isBusy());
    }
}

TEST_F(HelperModelTest, InstallerFailureStopsTheCommandBeforeAnythingIsSent) {
    installer->failure = QStringLiteral(
        "VPN helper требует установки. Пароль администратора понадобится только при подключении "
        "или установке пакета.");
    auto& m = makeModel();
    await(m.connectTunnel(true));
    EXPECT_EQ(helper->daemon.requests(), std::vector<std::string>{"status"});
    EXPECT_EQ(m.message(), QString("Helper установится при первом подключении."));

    installer->failure = QStringLiteral("Установка helper отменена пользователем.");
    await(m.runCommand(KIVHelperCommand::down(false), VpnConnectionState::disconnecting, "VPN отключен."));
    EXPECT_EQ(m.message(), QString("Не удалось выполнить команду VPN."));
}

TEST_F(HelperModelTest, SecondCommandWhileBusyIsRefusedSilently) {
    helper->on("up", {"ok\n", 600ms});
    auto& m = makeModel();

    auto first = m.connectTunnel(true);
    ASSERT_TRUE(m.isBusy());
    const auto messagesBefore = messages;
    auto second = m.connectTunnel(false);
    EXPECT_TRUE(second.isReady());  // returned at once
    // A disconnect through runCommand is refused the same way; nobody awaits this one.
    { auto dropped = m.runCommand(KIVHelperCommand::down(false), VpnConnectionState::disconnecting, "VPN отключен."); }
    EXPECT_EQ(m.status().state, VpnConnectionState::connecting);
    EXPECT_EQ(messages, messagesBefore);

    await(std::move(first));
    EXPECT_EQ(helper->commands(),
              (std::vector<std::string>{"down-keep-antileak", upCommand("up")}));
    EXPECT_EQ(installer->readyCalls, std::vector<bool>{true});
    EXPECT_EQ(m.message(), QString("VPN подключен."));
}

TEST_F(HelperModelTest, DisconnectThroughRunCommand) {
    auto& m = makeModel();
    seedStatus(m, kConnectedLine);
    states.clear();
    await(m.runCommand(KIVHelperCommand::downKeepAntiLeak(), VpnConnectionState::disconnecting, "VPN отключен."));
    EXPECT_EQ(helper->daemon.requests(),
              (std::vector<std::string>{"status", "down-keep-antileak", "status"}));  // no extra release
    EXPECT_EQ(m.message(), QString("VPN отключен."));
    EXPECT_EQ(states, (std::vector<VpnConnectionState>{VpnConnectionState::disconnecting,
                                                        VpnConnectionState::disconnected}));
}

TEST_F(HelperModelTest, InterruptWithDisconnectDuringAConnect) {
    helper->on("up", {"ok\n", 800ms});
    auto& m = makeModel();

    auto connecting = m.connectTunnel(true);
    ASSERT_TRUE(helper->daemon.waitForRequests(2));  // the daemon is busy with "up"
    auto interrupt = m.interruptWithDisconnect(true);
    EXPECT_EQ(m.status().state, VpnConnectionState::disconnecting);
    EXPECT_TRUE(m.isBusy());  // neither tested nor changed

    await(std::move(interrupt));
    await(std::move(connecting));
    const auto commands = helper->commands();
    EXPECT_EQ(commands, (std::vector<std::string>{"down-keep-antileak", upCommand("up"), "down"}));
    EXPECT_EQ(installer->readyCalls, std::vector<bool>{true});  // the interrupt skips the installer
    EXPECT_FALSE(m.isBusy());
}

// The application quits while its up waits for a bring-up, with a disconnect pending: the
// model goes at once, and both flows end once the exchange does.
TEST_F(HelperModelTest, AModelGoneWhileItsUpWaitsLeavesNoFlowBehind) {
    helper->on("up", {"ok\n", 800ms});
    auto& m = makeModel();
    auto connecting = m.connectTunnel(true);
    ASSERT_TRUE(helper->daemon.waitForRequests(2));  // the daemon is busy with "up"
    auto interrupt = m.interruptWithDisconnect(true);

    model.reset();
    EXPECT_GT(KIVHelperClient::exchangePool()->activeThreadCount(), 0);  // the up still waits
    EXPECT_FALSE(interrupt.isReady());
    drainExchanges();
    EXPECT_TRUE(connecting.isReady());
    EXPECT_TRUE(interrupt.isReady());
    EXPECT_EQ(helper->commands(), (std::vector<std::string>{"down-keep-antileak", upCommand("up")}));
}

TEST_F(HelperModelTest, InterruptMessages) {
    struct Case {
        bool release;
        FakeReply reply;
        std::string command;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {true, {"ok\n"}, "down", QString("VPN отключен.")},
        {false, {" ok\n"}, "down-keep-antileak", QString("VPN отключен.")},
        {true, {"error: Network error: operation already in progress\n"}, "down",
         QString("Не удалось выполнить команду VPN.")},
        {false, {""}, "down-keep-antileak", QString("Не удалось выполнить команду VPN.")},
    };
    auto& m = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        helper->on(c.command, c.reply);
        const size_t before = helper->daemon.requests().size();
        await(m.interruptWithDisconnect(c.release));
        const auto requests = helper->daemon.requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests[before], c.command);
        EXPECT_EQ(m.message(), c.message);
    }
}

TEST_F(HelperModelTest, RefreshStatusCountsFailuresInARow) {
    const FakeReply ok{kConnectedLine};
    const FakeReply fail{""};  // closes without a reply; every attempt of a request fails
    const VpnStatus connected = VpnStatus::fromHelperResponse(kConnectedLine);
    struct Step {
        std::vector<FakeReply> replies;
        bool quiet;
        VpnStatus status;
        std::optional<QString> message;
    };
    const QString checking = QStringLiteral("Проверяем helper...");
    const QString kept = QStringLiteral("kept");
    const Step steps[] = {
        {{ok}, false, connected, std::nullopt},
        {{fail, fail, fail}, false, connected, checking},
        {{fail, fail, fail}, true, connected, checking},
        {{fail, ok}, true, connected, checking},  // a retry that succeeds is a success
        {{fail, fail, fail}, true, connected, checking},
        {{fail, fail, fail}, true, connected, checking},
        {{fail, fail, fail}, true, VpnStatus::disconnected, checking},  // third in a row
        {{ok}, true, connected, checking},                               // quiet keeps the message
        {{ok}, false, connected, std::nullopt},
    };
    auto& m = makeModel();
    await(m.runCommand(KIVHelperCommand::detachOwner(), VpnConnectionState::connected, kept));
    ASSERT_EQ(m.message(), kept);
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        helper->queueStatus(step.replies);
        const size_t before = helper->daemon.connectionCount();
        await(m.refreshStatus(step.quiet));
        EXPECT_EQ(helper->daemon.connectionCount() - before, step.replies.size());
        EXPECT_EQ(m.status(), step.status);
        EXPECT_EQ(m.message(), step.message);
    }
}

TEST_F(HelperModelTest, StartDetachesTheOwnerReadsStatusThenPolls) {
    helper->on("status", {kConnectedLine});
    auto& m = makeModel();

    await(m.start());
    EXPECT_EQ(installer->readyCalls, std::vector<bool>{false});
    EXPECT_EQ(installer->stateReads, 2);
    EXPECT_EQ(m.installState(), installer->state);
    EXPECT_EQ(helper->daemon.requests(), (std::vector<std::string>{"detach-owner", "status"}));
    EXPECT_EQ(m.status(), VpnStatus::fromHelperResponse(kConnectedLine));
    EXPECT_FALSE(m.message());

    // From now on only the poll talks to the daemon, every 3 s. Make every status request
    // fail: the status holds through two failed polls and falls back on the third.
    const size_t before = helper->daemon.connectionCount();
    const auto started = time->now();
    helper->on("status", {""});
    size_t connectionsAtFallback = 0;
    std::chrono::milliseconds fellBackAt{0};
    QObject::connect(&m, &KIVHelperModel::statusChanged, [&] {
        if (m.status() == VpnStatus::disconnected && connectionsAtFallback == 0) {
            connectionsAtFallback = helper->daemon.connectionCount() - before;
            fellBackAt = time->now() - started;
        }
    });
    ASSERT_TRUE(driveOnManualTime(*time, [&] { return connectionsAtFallback != 0; }));
    EXPECT_EQ(connectionsAtFallback, 9u);  // three polls of three attempts each
    // Each poll starts an interval after the previous one ended; its attempts are 120 ms apart.
    EXPECT_EQ(fellBackAt, 3 * settings.pollInterval + 6 * settings.timings.statusRetryDelay);
    EXPECT_FALSE(m.message());  // the poll never touches the message
    EXPECT_FALSE(m.isBusy());

    // And it recovers with the next good answer.
    helper->on("status", {kConnectedLine});
    ASSERT_TRUE(driveOnManualTime(*time, [&] { return m.status().state == VpnConnectionState::connected; }));
}

TEST_F(HelperModelTest, StartWithHelperNotReady) {
    installer->failure = QStringLiteral("VPN helper установлен, но сокет не поднялся после launchctl kickstart.");
    struct Case {
        const char* name;
        bool daemonAnswers;
        std::optional<QString> finalMessage;
    };
    for (const Case& c : {Case{"daemon answers", true, std::nullopt},
                          Case{"daemon silent", false, QString("Проверяем helper...")}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        installer->failure =
            QStringLiteral("VPN helper установлен, но сокет не поднялся после launchctl kickstart.");
        if (!c.daemonAnswers) helper->on("status", {""});
        messages.clear();
        auto& m = makeModel();
        await(m.start());
        // No owner detach; the unmapped error shows until the refresh replaces it.
        EXPECT_EQ(helper->daemon.requests(),
                  (std::vector<std::string>(c.daemonAnswers ? 1 : 3, "status")));
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.front(), *installer->failure);
        EXPECT_EQ(m.message(), c.finalMessage);
        EXPECT_EQ(installer->stateReads, 2);
        model.reset();
    }
}

TEST_F(HelperModelTest, FailedOwnerDetachShowsItsTextUntilTheRefresh) {
    helper->on("detach-owner", {""});
    auto& m = makeModel();
    await(m.start());
    EXPECT_EQ(messages, (std::vector<std::optional<QString>>{
                            QString("could not read helper response"), std::nullopt}));
}

TEST_F(HelperModelTest, SecondStartReplacesThePoll) {
    auto& m = makeModel();
    await(m.start());
    await(m.start());
    // One poll is armed, not two: status requests come one interval apart.
    ASSERT_EQ(time->pendingCount(), 1);
    const size_t before = helper->daemon.connectionCount();
    for (size_t polls = 1; polls <= 3; ++polls) {
        time->advance(settings.pollInterval - 1ms);
        ASSERT_EQ(helper->daemon.connectionCount() - before, polls - 1);
        time->advance(1ms);
        // The poll's answer arrives and the next one is armed.
        ASSERT_TRUE(runUntil([&] {
            return helper->daemon.connectionCount() - before == polls && time->hasCallDueIn(settings.pollInterval);
        }));
        EXPECT_EQ(time->pendingCount(), 1);
    }
}

TEST(RetryClassifierTest, SocketFailuresAreRetryableDaemonRepliesAreNot) {
    struct Case {
        const char* name;
        std::function<bool()> test;
        bool expected;
    };
    auto of = [](const std::exception& e) { return isRetryableConnectFailure(e); };
    const Case cases[] = {
        {"connect, any text", [&] { return of(KIVHelperError::connectFailed("whatever")); }, true},
        {"write", [&] { return of(KIVHelperError::writeFailed()); }, true},
        {"read", [&] { return of(KIVHelperError::readFailed()); }, true},
        {"socket create", [&] { return of(KIVHelperError::socketCreateFailed()); }, false},
        {"invalid path", [&] { return of(KIVHelperError::invalidPath()); }, false},
        {"daemon busy reply",
         [&] { return of(KIVHelperError::commandFailed("error: Network error: operation already in progress\n")); },
         false},
        {"reply naming a socket failure",
         [&] { return of(KIVHelperError::commandFailed("Could Not Read Helper Response")); }, true},
        {"reply naming a refusal",
         [&] { return of(KIVHelperError::commandFailed("error: Connection refused")); }, true},
        {"other error naming a refusal",
         [&] { return of(KIVError("Connection refused by peer")); }, true},
        {"other error", [&] { return of(KIVError("Установка helper отменена пользователем.")); }, false},
        {"std error", [&] { return of(std::runtime_error("could not write helper command")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.test(), c.expected);
    }
}

}  // namespace
