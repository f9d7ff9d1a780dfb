// Start-up, the data refresh and the billing loader of the state object, against the
// emulator through the real services; and the races between an account's late results and
// the next account.
#include "AppStateHarness.h"
#include "ReplyArrivals.h"

#include "Services/Storage/AppSensitiveFileStore.h"
#include "Services/Storage/BillingService.h"

#include <QFile>
#include <QSignalSpy>

#include <map>

namespace {

const QString noSession = QStringLiteral("Сессия не найдена. Войдите через браузер.");
const QString expired = QStringLiteral("Сессия истекла. Войдите снова.");
const QString renewed = QStringLiteral("Сессия обновлена.");
const QString profileReady = QStringLiteral("Профиль сервера готов.");

// The routes whose requests the start table counts.
const QByteArray kMe = "/v1/auth/me";
const QByteArray kRefresh = "/v1/auth/refresh";
const QByteArray kLocations = "/v1/locations";
const QByteArray kTickets = "/v1/support-tickets";
const QByteArray kUpdate = "/v1/app/update/check";
const QByteArray kRemote = "/v1/app/remote-config";
const QByteArray kPlans = "/v1/billing/plans";
const QByteArray kEntitlement = "/v1/billing/entitlement";
const QByteArray kPayments = "/v1/billing/payments";
const QByteArray kProfile = "/v1/vpn/profile";
const QByteArray kReports = "/v1/diagnostics/client";

using Counts = std::map<QByteArray, qsizetype>;

class StartTest : public AppStateHarness {
protected:
    Counts counts() const {
        Counts c;
        for (const QByteArray& path : {kMe, kRefresh, kLocations, kTickets, kUpdate, kRemote, kPlans, kEntitlement,
                                       kPayments, kProfile, kReports}) {
            if (const auto n = count(path)) c[path] = n;
        }
        return c;
    }
};

// What a signed-in start loads from the seed account.
void expectSeedAccountLoaded(const KIVAppState& state) {
    ASSERT_TRUE(state.user());
    EXPECT_EQ(*state.user(), seedUser());
    QStringList ids;
    for (const auto& l : state.locations()) ids << l.id;
    EXPECT_EQ(ids, QStringList({"de", "nl", "fi"}));
    ASSERT_EQ(state.supportTickets().size(), 1);
    EXPECT_EQ(state.supportTickets().front().id, "tkt_0001");
    ASSERT_TRUE(state.entitlement());
    EXPECT_TRUE(state.entitlement()->hasAccess());
    ASSERT_TRUE(state.billingSummary());
    EXPECT_EQ(state.billingSummary()->entitlementStatus, BillingEntitlementStatus::active);
    EXPECT_EQ(state.billingPayments().size(), 3);
    EXPECT_FALSE(state.billingError());
    ASSERT_TRUE(state.updateCheck());
    EXPECT_TRUE(state.remoteConfig());
    ASSERT_TRUE(state.activeTunnel());
    EXPECT_EQ(state.activeTunnel()->locationId, "de");  // the fastest listed location
}

TEST_F(StartTest, StartsFromWhatIsStoredAndLoadsTheAccount) {
    // `undecodable`: the session file holds a number no double holds.
    enum class Stored { none, fresh, due, undecodable };
    struct Row {
        const char* name;
        Stored stored;
        bool faceIdHold;                     // the probe offers Face ID and the setting asks for the hold
        std::vector<kivemu::Fault> faults;   // in place before the start
        bool signedIn;
        bool canUnlock;
        QStringList texts;                   // every status text, in order
        std::optional<QString> authError;
        Counts requests;
    };
    const Counts signedInRequests{{kMe, 1},      {kLocations, 1},   {kTickets, 1}, {kUpdate, 1},
                                  {kRemote, 1},  {kPlans, 1},       {kEntitlement, 2}, {kPayments, 1},
                                  {kProfile, 1}};
    auto with = [](Counts c, std::initializer_list<std::pair<const QByteArray, qsizetype>> changes) {
        for (const auto& [path, n] : changes) c[path] = n;
        return c;
    };
    const Row rows[] = {
        {"no stored session", Stored::none, false, {}, false, false, {noSession}, std::nullopt, {}},
        {"a stored session", Stored::fresh, false, {}, true, true, {profileReady}, std::nullopt, signedInRequests},
        {"a session due for refresh is renewed before the loaders", Stored::due, false, {}, true, true,
         {renewed, profileReady}, std::nullopt, with(signedInRequests, {{kRefresh, 1}})},
        {"the biometric hold keeps the stored session on disk", Stored::fresh, true, {}, false, true,
         {QStringLiteral("Подтвердите вход по Face ID."), noSession}, std::nullopt, {}},
        {"the user request answered 401 is retried once after a refresh", Stored::fresh, false,
         {fault(kMe, 401, false, 1, "token expired")}, true, true, {renewed, profileReady}, std::nullopt,
         with(signedInRequests, {{kMe, 2}, {kRefresh, 1}})},
        {"a session file the JSON library refuses is no session", Stored::undecodable, false, {}, false, true,
         {noSession}, std::nullopt, {}},
        {"a refused refresh ends the session", Stored::due, false, {fault(kRefresh, 401, false, 1, "revoked")},
         false, false, {expired, noSession}, expired, {{kRefresh, 1}}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        emulator.reset();
        statusTexts.clear();
        TestEnvironment fresh;  // every row starts from empty stores and settings
        env = fresh.environment(emulator.baseUrl());
        if (row.faceIdHold) {
            env.biometrics = [] { return BiometricAuthAvailability{true, QStringLiteral("Face ID")}; };
        }
        std::optional<AuthSession> stored;
        if (row.stored == Stored::undecodable) {
            AppSensitiveFileStore(env.locations).setData("{\"user\":9e999}", QStringLiteral("kiv.auth.session.v1"));
        } else if (row.stored != Stored::none) {
            // Store through the row's own environment.
            AuthSession session;
            session.user = seedUser();
            session.accessToken = emulator.mintSession(86400).accessToken;
            session.expiresAt =
                fresh.clock->now().addSecs(row.stored == Stored::due ? 299 : 86400).toString(Qt::ISODate);
            KIVServiceFactory(env).sessionStore().saveSession(session);
            stored = session;
        }
        for (const auto& f : row.faults) emulator.addFault(f);
        build();
        if (row.faceIdHold) state->setBiometricUnlockRequired(true);
        QSignalSpy loading(state.get(), &KIVAppState::isLoadingChanged);

        ASSERT_TRUE(runTask(state->start()).ok());

        EXPECT_EQ(state->session().has_value(), row.signedIn);
        EXPECT_EQ(state->isAuthenticated(), row.signedIn);
        EXPECT_EQ(state->canUnlockStoredSession(), row.canUnlock);
        EXPECT_EQ(statusTexts, row.texts);
        EXPECT_EQ(state->authError(), row.authError);
        EXPECT_FALSE(state->isLoading());
        EXPECT_EQ(loading.count(), row.signedIn ? 2 : 0);
        EXPECT_EQ(counts(), row.requests);

        if (row.signedIn) {
            expectSeedAccountLoaded(*state);
            // One token for every loader: the stored one, or the renewed one when the session
            // was due; the user request that was refused used the stored one first.
            const QString token = state->session()->accessToken;
            EXPECT_EQ(token == stored->accessToken, !row.requests.count(kRefresh));
            const QString loaderToken = row.stored == Stored::due ? token : stored->accessToken;
            for (const QByteArray& path : {kLocations, kTickets, kPayments}) {
                EXPECT_EQ(tokensTo(path), QStringList{loaderToken}) << path.constData();
            }
            EXPECT_EQ(tokensTo(kEntitlement).front(), loaderToken);
            EXPECT_EQ(tokensTo(kMe).front(), loaderToken);
            EXPECT_EQ(tokensTo(kMe).back(), token);
            // The plans are asked for without a token.
            EXPECT_TRUE(emulator.requestsTo(kPlans).front().header("Authorization").isEmpty());
            // The renewed session is the one stored.
            EXPECT_EQ(KIVServiceFactory(env).sessionStore().loadSession(), state->session());
            // The warm-up prepared the tunnel without writing the helper's file.
            EXPECT_FALSE(QFile::exists(env.locations.helperConfigPath()));
            // The support socket opens with the session's token.
            EXPECT_TRUE(waitUntil([&] { return state->supportSocketConnected(); }));
            EXPECT_EQ(tokensTo("/v1/support-ws-ticket").back(), token);
        } else {
            EXPECT_FALSE(state->user());
            EXPECT_FALSE(state->activeTunnel());
            EXPECT_TRUE(state->locations().isEmpty());
            // No socket opens, however long the application runs.
            ASSERT_TRUE(waitForQuiet());
            test.scheduler->advance(10min);
            ASSERT_TRUE(waitForQuiet());
            EXPECT_EQ(emulator.socketCount(), 0);
            EXPECT_TRUE(emulator.requestsTo("/v1/support-ws-ticket").isEmpty());
            // A hold leaves the session on disk; an expiry removes it.
            EXPECT_EQ(KIVServiceFactory(env).sessionStore().hasStoredNativeSession(), row.canUnlock);
        }
        if (row.requests.empty()) {
            EXPECT_TRUE(emulator.requests().isEmpty());
        }
    }
}

// ---------------------------------------------------------------- billing loader

class BillingLoaderTest : public AppStateHarness {};

TEST_F(BillingLoaderTest, FaultsEndInTheSummaryTheErrorAndTheReports) {
    const BillingService builder;
    // A summary no build of the seed data can give, to tell the cache apart.
    BillingSummary cachedSummary = builder.buildSummary({}, std::nullopt);
    cachedSummary.title = QStringLiteral("from the cache");

    struct Row {
        const char* name;
        std::optional<int> plans, entitlement, payments;  // HTTP status of a failure
        bool cached;                                      // a cached summary of the user exists
        bool entitlementHeldBefore;                       // a good refresh ran before
        enum class Summary { built, cached, withoutPlans } summary;
        std::optional<QString> billingError;
        std::optional<QString> status;                    // the status line afterwards
        QStringList reports;                              // "reason/status/error"
        qsizetype paymentCount;
    };
    const QString plansError = QStringLiteral("HTTP 500: plans down");
    const QString entitlementError = QStringLiteral("HTTP 503: entitlement down");
    const QString paymentsError = QStringLiteral("HTTP 502: payments down");
    using S = Row::Summary;
    const Row rows[] = {
        {"everything answers", {}, {}, {}, false, false, S::built, {}, {}, {}, 3},
        {"plans fail, cache hit", 500, {}, {}, true, false, S::cached, plansError, plansError,
         {"billing_summary_failed/error/" + plansError}, 3},
        {"plans fail, cache miss", 500, {}, {}, false, false, S::withoutPlans, plansError, plansError,
         {"billing_summary_failed/error/" + plansError}, 3},
        {"entitlement fails, cache miss, entitlement held before", {}, 503, {}, false, true, S::withoutPlans,
         entitlementError, entitlementError, {"billing_summary_failed/error/" + entitlementError}, 3},
        {"entitlement fails, cache hit", {}, 503, {}, true, false, S::cached, entitlementError, entitlementError,
         {"billing_summary_failed/error/" + entitlementError}, 3},
        {"payments fail after a good summary", {}, {}, 502, false, false, S::built, paymentsError, {},
         {"billing_payments_failed/warning/" + paymentsError}, 0},
        {"plans and payments fail: the first error stays", 500, {}, 502, false, false, S::withoutPlans, plansError,
         plansError,
         {"billing_summary_failed/error/" + plansError, "billing_payments_failed/warning/" + paymentsError}, 0},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        emulator.reset();
        statusTexts.clear();
        TestEnvironment fresh;
        env = fresh.environment(emulator.baseUrl());
        AuthSession session;
        session.user = seedUser();
        session.accessToken = emulator.mintSession(86400).accessToken;
        KIVServiceFactory(env).sessionStore().saveSession(session);
        const BillingSummaryCache cache = KIVServiceFactory(env).billingSummaryCache();
        const auto plans = runTask(KIVServiceFactory(env).apiClient().billingPlans());
        ASSERT_TRUE(plans.ok());
        build();

        std::optional<Entitlement> heldBefore;
        if (row.entitlementHeldBefore) {
            // A good start first; the refresh under test then finds a summary shown and an
            // entitlement held.
            ASSERT_TRUE(runTask(state->start()).ok());
            heldBefore = state->entitlement();
            ASSERT_TRUE(heldBefore);
            QFile::remove(cache.store().filePath(cache.key()));
        }
        if (row.cached) cache.save(session.user.id, cachedSummary);
        emulator.clearRequests();
        statusTexts.clear();

        if (row.plans) emulator.addFault(fault(kPlans, row.plans, false, 1, "plans down"));
        if (row.entitlement) emulator.addFault(fault(kEntitlement, row.entitlement, false, 1, "entitlement down"));
        if (row.payments) emulator.addFault(fault(kPayments, row.payments, false, 1, "payments down"));
        ASSERT_TRUE(runTask(row.entitlementHeldBefore ? state->refreshAll() : state->start()).ok());

        ASSERT_TRUE(state->billingSummary());
        switch (row.summary) {
            case S::built: {
                const BillingSummary built = builder.buildSummary(*plans.value, state->entitlement());
                EXPECT_EQ(*state->billingSummary(), built);
                EXPECT_EQ(state->billingSummary()->entitlementStatus, BillingEntitlementStatus::active);
                // The cache is written off the main thread, soon after.
                EXPECT_TRUE(waitUntil([&] { return cache.load(session.user.id) == built; }))
                    << "a built summary is cached";
                break;
            }
            case S::cached:
                EXPECT_EQ(*state->billingSummary(), cachedSummary);
                break;
            case S::withoutPlans:
                // No plans: the fallback plans with the entitlement held before, if any.
                EXPECT_EQ(*state->billingSummary(), builder.buildSummary({}, heldBefore));
                break;
        }
        EXPECT_EQ(state->billingError(), row.billingError);
        if (row.status) {
            EXPECT_TRUE(statusTexts.contains(*row.status)) << statusTexts.join(" | ").toStdString();
        }
        EXPECT_FALSE(statusTexts.contains(paymentsError)) << "a payments failure shows no text";
        EXPECT_EQ(state->billingPayments().size(), row.paymentCount);
        // The payments are asked for whatever happened to the summary.
        EXPECT_EQ(count(kPayments), 1);
        // A failed summary keeps the entitlement that was held.
        if (row.entitlement || row.plans) {
            EXPECT_EQ(state->entitlement(), heldBefore);
        }
        QStringList sent;
        for (const auto& report : reports()) {
            sent << QString::fromStdString(report["reason"].get<std::string>() + "/" +
                                           report["status"].get<std::string>() + "/" +
                                           report["samples"]["error"].get<std::string>());
            EXPECT_EQ(report["vpn_state"], "unknown");
        }
        EXPECT_EQ(sent, row.reports);
    }
}

// ---------------------------------------------------------------- overlapping refreshes

class RefreshOverlapTest : public AppStateHarness {};

TEST_F(RefreshOverlapTest, LoadingEndsWhenTheLastRunningRefreshEnds) {
    storeSession();
    build();
    ASSERT_TRUE(runTask(state->start()).ok());
    ASSERT_FALSE(state->isLoading());

    // The first refresh's location request is held; a second refresh runs through.
    emulator.addFault(fault(kLocations, std::nullopt, true));
    auto first = state->refreshAll();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    EXPECT_TRUE(state->isLoading());
    ASSERT_TRUE(runTask(state->refreshAll()).ok());
    EXPECT_TRUE(state->isLoading()) << "the first refresh still runs";

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(first)).ok());
    EXPECT_FALSE(state->isLoading());
}

// A refresh that a screen started for as long as it is shown, called off when the screen goes:
// what arrives for it afterwards changes nothing, and it sends nothing more.
class CalledOffRefreshTest : public AppStateHarness {
protected:
    // The requests the service received so far, without the chat socket's (its ticket and
    // its upgrade, which the start's socket sends on its own time).
    QStringList serviceRequests() const {
        QStringList out;
        for (const auto& r : emulator.requests()) {
            if (!r.path.startsWith("/v1/support-ws")) out << QString::fromUtf8(r.method + " " + r.path);
        }
        return out;
    }
};

TEST_F(CalledOffRefreshTest, ARefreshCalledOffChangesNothingAndSendsNothingMore) {
    storeSession();
    build();
    ASSERT_TRUE(runTask(state->start()).ok());
    const QList<VpnLocation> locationsBefore = state->locations();
    ASSERT_FALSE(locationsBefore.isEmpty());
    const std::optional<BillingSummary> summaryBefore = state->billingSummary();
    const QList<BillingPayment> paymentsBefore = state->billingPayments();

    // Every loader's answer would change something or say something: the list is empty, the
    // user is refused once (a session refresh and a retry would follow), the plans fail (a
    // report would follow).
    kivemu::Fault noLocations = fault(kLocations, 200, true);
    noLocations.body = "[]";
    emulator.addFault(noLocations);
    emulator.addFault(fault(kMe, 401, true));
    emulator.addFault(fault(kPlans, 500, true));
    const qsizetype sentBefore = serviceRequests().size();
    const auto cancellation = std::make_shared<Cancellation>();
    auto refresh = state->refreshAll(cancellation);
    // All eight first requests have arrived, three of them held.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 3 && serviceRequests().size() == sentBefore + 8; }));
    EXPECT_TRUE(state->isLoading());

    cancellation->cancel();
    statusTexts.clear();
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(refresh)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(state->locations(), locationsBefore);
    EXPECT_EQ(state->billingSummary(), summaryBefore);
    EXPECT_EQ(state->billingPayments(), paymentsBefore);
    EXPECT_FALSE(state->billingError());
    EXPECT_EQ(statusTexts, QStringList());
    EXPECT_EQ(serviceRequests().mid(sentBefore + 8), QStringList());
    EXPECT_FALSE(state->isLoading());

    // The billing refresh of the account screen, the same way.
    emulator.addFault(fault(kPlans, 500, true));
    const qsizetype billingSentBefore = serviceRequests().size();
    const auto billing = std::make_shared<Cancellation>();
    auto billingRefresh = state->refreshBilling(billing);
    // Plans (held), entitlement and payments.
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1 && serviceRequests().size() == billingSentBefore + 3; }));
    billing->cancel();
    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(billingRefresh)).ok());
    ASSERT_TRUE(waitForQuiet());
    EXPECT_FALSE(state->billingError());
    EXPECT_EQ(state->billingSummary(), summaryBefore);
    EXPECT_EQ(statusTexts, QStringList());
    EXPECT_EQ(serviceRequests().mid(billingSentBefore + 3), QStringList());
    EXPECT_EQ(count(kReports), 0);
}

// ---------------------------------------------------------------- late results of an earlier session

class SessionRaceTest : public AppStateHarness {};

TEST_F(SessionRaceTest, LateResultsOfAnEarlierAccountAreDropped) {
    const KIVUser other{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"), QStringLiteral("active")};
    struct Row {
        const char* name;
        bool anotherAccount;  // false: sign out
    };
    for (const Row row : {Row{"sign-out", false}, Row{"another account signs in", true}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        emulator.reset();
        statusTexts.clear();
        TestEnvironment fresh;
        env = fresh.environment(emulator.baseUrl());
        AuthSession first;
        first.user = seedUser();
        first.accessToken = emulator.mintSession(86400).accessToken;
        KIVServiceFactory(env).sessionStore().saveSession(first);
        build();

        // The first account's user and entitlement requests are held.
        emulator.addFault(fault(kMe, std::nullopt, true));
        emulator.addFault(fault(kEntitlement, std::nullopt, true));
        auto firstStart = state->start();
        ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 2; }));
        // The payments request leaves together with the held ones; on a loaded machine it may
        // reach the service's log only later. It belongs to the time before the sign-out.
        ASSERT_TRUE(waitUntil([&] { return count(kPayments) == 1; }));

        std::optional<AuthSession> second;
        if (row.anotherAccount) {
            // The other account's session is stored and a start publishes it. Its own user and
            // billing requests fail, so anything from the first account would stand out.
            second = AuthSession{other, emulator.mintSession(86400).accessToken, std::nullopt, std::nullopt};
            KIVServiceFactory(env).sessionStore().saveSession(*second);
            emulator.addFault(fault(kMe, 500, false, 1, "no user"));
            emulator.addFault(fault(kEntitlement, 503, false, 1, "no entitlement"));
            emulator.addFault(fault(kPayments, 502, false, 1, "no payments"));
            ASSERT_TRUE(runTask(state->start()).ok());
            EXPECT_EQ(state->session(), second);
        } else {
            state->signOut();
            EXPECT_EQ(state->statusMessage(), QStringLiteral("Вы вышли из аккаунта."));
        }
        const QStringList textsBefore = statusTexts;
        const QVariant summaryBefore = state->billingSummaryValue();
        const qsizetype requestsBefore = emulator.requests().size();

        // The first account's answers arrive now.
        EXPECT_EQ(emulator.releaseHeld(), 2);
        ASSERT_TRUE(runTask(std::move(firstStart)).ok());
        ASSERT_TRUE(waitForQuiet());

        EXPECT_EQ(statusTexts, textsBefore) << "no late text";
        EXPECT_EQ(state->billingSummaryValue(), summaryBefore);
        EXPECT_FALSE(state->entitlement());
        EXPECT_TRUE(state->billingPayments().isEmpty());
        EXPECT_FALSE(state->isLoading());
        // The first account's flow stopped: no request went out for it afterwards.
        for (qsizetype i = requestsBefore; i < emulator.requests().size(); ++i) {
            EXPECT_NE(emulator.requests()[i].header("Authorization"), "Bearer " + first.accessToken.toUtf8())
                << emulator.requests()[i].path.constData();
        }
        if (row.anotherAccount) {
            EXPECT_EQ(state->session(), second);
            EXPECT_EQ(state->user(), other);
            ASSERT_TRUE(state->billingSummary());
            EXPECT_EQ(*state->billingSummary(), BillingService().buildSummary({}, std::nullopt));
            EXPECT_EQ(state->billingError(), QStringLiteral("HTTP 503: no entitlement"));
        } else {
            EXPECT_FALSE(state->session());
            EXPECT_FALSE(state->user());
            EXPECT_FALSE(state->billingSummary());
            EXPECT_FALSE(state->billingError());
            EXPECT_TRUE(state->supportTickets().isEmpty());
            EXPECT_FALSE(state->activeTunnel());
            EXPECT_FALSE(KIVServiceFactory(env).sessionStore().hasStoredNativeSession());
        }
    }
}

TEST_F(SessionRaceTest, NothingOfAnAccountOutlivesIt) {
    const KIVUser other{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"), QStringLiteral("active")};
    for (const bool anotherAccount : {false, true}) {
        SCOPED_TRACE(anotherAccount ? "another account's session is published" : "sign-out");
        TearDown();
        emulator.reset();
        TestEnvironment fresh;
        env = fresh.environment(emulator.baseUrl());
        AuthSession first;
        first.user = seedUser();
        first.accessToken = emulator.mintSession(86400).accessToken;
        KIVServiceFactory(env).sessionStore().saveSession(first);
        build();
        ASSERT_TRUE(runTask(state->start()).ok());
        ASSERT_FALSE(state->billingPayments().isEmpty());
        ASSERT_TRUE(state->entitlement() && state->billingSummary() && state->activeTunnel());
        ASSERT_FALSE(state->supportTickets().isEmpty());

        std::optional<QCoro::Task<>> secondStart;
        if (anotherAccount) {
            // The other account's own answers are held, so what is shown meanwhile is what
            // is left of the first account.
            emulator.addFault(fault(kMe, std::nullopt, true));
            emulator.addFault(fault(kEntitlement, std::nullopt, true));
            emulator.addFault(fault(kTickets, std::nullopt, true));
            KIVServiceFactory(env).sessionStore().saveSession(
                AuthSession{other, emulator.mintSession(86400).accessToken, std::nullopt, std::nullopt});
            secondStart = state->start();
            ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 3; }));
            EXPECT_EQ(state->user(), other);
        } else {
            state->signOut();
            EXPECT_FALSE(state->session());
            EXPECT_FALSE(state->user());
        }
        EXPECT_FALSE(state->entitlement());
        EXPECT_FALSE(state->billingSummary());
        EXPECT_TRUE(state->billingPayments().isEmpty());
        EXPECT_FALSE(state->billingError());
        EXPECT_FALSE(state->activeTunnel());
        EXPECT_TRUE(state->supportTickets().isEmpty());

        if (secondStart) {
            emulator.releaseHeld();
            ASSERT_TRUE(runTask(std::move(*secondStart)).ok());
        }
    }
}

// A report that could not be sent carries its account's device and endpoint: it waits for
// that account and never goes out under another one's token.
TEST_F(SessionRaceTest, QueuedReportsGoOutOnlyUnderTheirOwnAccount) {
    const AuthSession first = storeSession();
    build();
    // The remote configuration fails, and so does the report of it: the report is queued.
    emulator.addFault(fault(kRemote, 500));
    emulator.addFault(fault(kReports, 503));
    ASSERT_TRUE(runTask(state->start()).ok());
    ASSERT_EQ(count(kReports), 1);

    // Another account starts; its refresh flushes its own queue only.
    const AuthSession second = storeSession(
        86400, KIVUser{QStringLiteral("usr_other"), QStringLiteral("other@kiv.example"), QStringLiteral("active")});
    ASSERT_TRUE(runTask(state->start()).ok());
    ASSERT_EQ(state->session(), second);
    EXPECT_EQ(count(kReports), 1);

    // The first account again: its report goes out with its token.
    KIVServiceFactory(env).sessionStore().saveSession(first);
    ASSERT_TRUE(runTask(state->start()).ok());
    ASSERT_EQ(state->session(), first);
    const auto sent = emulator.requestsTo(kReports);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + first.accessToken.toUtf8());
    EXPECT_EQ(kivemu::Json::parse(sent[1].body.toStdString())["reason"], "remote_config_failed");
}

TEST_F(SessionRaceTest, ALate401OnAnOldTokenLeavesTheNewSessionAlone) {
    // The stored session is due, so the refresh runs first; the service refuses it, but only
    // after a newer session of the same account has been published.
    const AuthSession old = storeSession(299);
    build();
    emulator.addFault(fault(kRefresh, 401, true, 1, "token revoked"));
    auto firstStart = state->start();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));

    const AuthSession newer = storeSession(86400);
    ASSERT_TRUE(runTask(state->start()).ok());
    ASSERT_EQ(state->session(), newer);

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(firstStart)).ok());
    ASSERT_TRUE(waitForQuiet());

    EXPECT_EQ(state->session(), newer);
    EXPECT_EQ(state->user(), seedUser());
    EXPECT_FALSE(state->authError());
    EXPECT_FALSE(statusTexts.contains(expired));
    EXPECT_TRUE(state->canUnlockStoredSession());
    EXPECT_EQ(KIVServiceFactory(env).sessionStore().loadSession(), newer);
    EXPECT_NE(old.accessToken, newer.accessToken);
}

TEST_F(SessionRaceTest, ARefreshThatEndsAfterSignOutDoesNotBringTheSessionBack) {
    storeSession(299);
    build();
    emulator.addFault(fault(kRefresh, std::nullopt, true));
    auto start = state->start();
    ASSERT_TRUE(waitUntil([&] { return emulator.heldCount() == 1; }));
    state->signOut();

    emulator.releaseHeld();
    ASSERT_TRUE(runTask(std::move(start)).ok());
    EXPECT_EQ(state->statusMessage(), QStringLiteral("Вы вышли из аккаунта."));
    EXPECT_FALSE(state->session());
    EXPECT_FALSE(state->user());
    EXPECT_FALSE(KIVServiceFactory(env).sessionStore().hasStoredNativeSession());
    EXPECT_EQ(count(kMe), 0);
}

// ---------------------------------------------------------------- a service that misbehaves

class MisbehavingServiceTest : public AppStateHarness {
protected:
    // A fresh state object over fresh stores, signed in, with `fault` in place.
    void startOver(const kivemu::Fault& fault) {
        TearDown();
        emulator.reset();
        statusTexts.clear();
        fresh = std::make_unique<TestEnvironment>();
        env = fresh->environment(emulator.baseUrl());
        AuthSession session;
        session.user = seedUser();
        session.accessToken = emulator.mintSession(86400).accessToken;
        session.expiresAt = fresh->clock->now().addSecs(86400).toString(Qt::ISODate);
        KIVServiceFactory(env).sessionStore().saveSession(session);
        emulator.addFault(fault);
        build();
    }
    QStringList locationIds() const {
        QStringList ids;
        for (const auto& l : state->locations()) ids << l.id;
        return ids;
    }

    std::unique_ptr<TestEnvironment> fresh;
};

// A locations reply that drips its bytes without end holds its loader only until the
// request's deadline, and one far larger than any real list is refused; either way the
// refresh ends with the loader's text, the list stays empty, and the next refresh lists the
// locations.
TEST_F(MisbehavingServiceTest, TheNextRefreshListsTheLocationsAfterAStalledOrOversizedReply) {
    kivemu::Fault dripping;
    dripping.path = kLocations;
    dripping.drip = true;
    dripping.times = 1;
    kivemu::Fault oversized;
    oversized.path = kLocations;
    oversized.status = 200;
    oversized.body = '[' + QByteArray(HttpTransport::maxBodyBytes, ' ') + ']';
    oversized.times = 1;
    struct Row {
        const char* name;
        kivemu::Fault fault;
        QString text;
    } rows[] = {
        {"dripping", dripping, QStringLiteral("The request timed out.")},
        {"oversized", oversized, QStringLiteral("Некорректный ответ API.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        startOver(row.fault);
        QCoro::Task<> starting = state->start();
        if (row.fault.drip) {
            ASSERT_TRUE(waitUntil([&] { return !openReplies().isEmpty() && count(kLocations) == 1; }));
            ASSERT_TRUE(waitUntil([&] {
                const auto open = openReplies();
                return std::any_of(open.cbegin(), open.cend(),
                                   [](QNetworkReply* r) { return r->url().path() == kLocations; });
            }));
            ReplyArrivals arrivals;
            arrivals.watchOpenReplies(QString::fromLatin1(kLocations));
            ASSERT_EQ(arrivals.watched(), 1);
            // A byte every 2 s, each reaching the client before time moves on: only the
            // deadline ends it.
            const auto deadline = HttpTransport::deadlineFor(env.intervals.apiRequestTimeout);
            for (auto elapsed = 0s; elapsed < deadline; elapsed += 2s) {
                ASSERT_TRUE(state->isLoading()) << "ended after " << elapsed.count() << " s";
                const auto before = arrivals.now();
                ASSERT_EQ(emulator.drip(), 1);
                ASSERT_TRUE(waitUntil([&] { return arrivals.eachGrewSince(before); }));
                fresh->scheduler->advance(2s);
            }
        }
        ASSERT_TRUE(runTask(std::move(starting)).ok());
        EXPECT_FALSE(state->isLoading());
        EXPECT_TRUE(statusTexts.contains(row.text)) << statusTexts.join(" | ").toStdString();
        EXPECT_TRUE(state->locations().isEmpty());

        // The service is well again: the next refresh asks once more and lists them.
        ASSERT_TRUE(runTask(state->refreshAll()).ok());
        EXPECT_EQ(count(kLocations), 2);
        EXPECT_EQ(locationIds(), QStringList({"de", "nl", "fi"}));
    }
}

}  // namespace
