// The keychain store's status handling, over the in-memory keychain.
#include "Platform/InMemoryKeychainBackend.h"
#include "Services/Storage/KIVKeychainStore.h"
#include "StoreTestSupport.h"

#include <limits>

namespace {

using Op = InMemoryKeychainBackend::Operation;
// Service name the store under test writes to; tests that insert straight into the backend use it
// too, so the store finds those items.
const QString kService = QStringLiteral("app.kiv.vpn.native.sensitive-storage");

// Every code, including both 32-bit extremes, must print as "Keychain error N." and come back
// unchanged from statusCode(); the minimum checks that formatting a negative value this large does
// not overflow.
TEST(KIVKeychainError, Descriptions) {
    struct Row {
        std::int32_t code;
        const char* text;
    } rows[] = {
        {-25300, "Keychain error -25300."},
        {-25308, "Keychain error -25308."},
        {0, "Keychain error 0."},
        {42, "Keychain error 42."},
        {std::numeric_limits<std::int32_t>::min(), "Keychain error -2147483648."},
        {std::numeric_limits<std::int32_t>::max(), "Keychain error 2147483647."},
    };
    // Each row builds a status error from the raw code and checks the text, the code and the case.
    for (const Row& row : rows) {
        const auto e = KIVKeychainError::status(row.code);
        EXPECT_EQ(e.description(), QString::fromUtf8(row.text));
        EXPECT_EQ(e.statusCode(), row.code);
        EXPECT_EQ(e.errorCase(), KIVKeychainError::Case::status);
    }
    // The invalid-value error has a fixed message, and what() must give the same text as UTF-8
    // bytes.
    EXPECT_EQ(KIVKeychainError::invalidValue().description(), QStringLiteral("Некорректное значение Keychain."));
    EXPECT_EQ(QString::fromUtf8(KIVKeychainError::invalidValue().what()),
              QStringLiteral("Некорректное значение Keychain."));
}

// Each test gets a fresh backend, and the store shares it, so tests can read the backend's call
// counts and items directly.
class KIVKeychainStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryKeychainBackend> backend = std::make_shared<InMemoryKeychainBackend>();
    KIVKeychainStore store{kService, backend};
};

// On the empty backend the first write tries an update, gets not-found, then adds, so both counts
// are 1; the second write's update succeeds, so the add count stays 1.
TEST_F(KIVKeychainStoreTest, WriteAddsThenUpdatesInPlace) {
    store.setData("one", QStringLiteral("acct"));
    EXPECT_EQ(backend->calls(Op::update), 1);
    EXPECT_EQ(backend->calls(Op::add), 1);
    store.setData("two", QStringLiteral("acct"));
    EXPECT_EQ(backend->calls(Op::add), 1);  // the second write is an update only
    EXPECT_EQ(backend->itemCount(), 1);
    EXPECT_EQ(store.data(QStringLiteral("acct")), QByteArray("two"));
    EXPECT_EQ(backend->item(kService, QStringLiteral("acct")), QByteArray("two"));
}

// Only -25300 from the update leads to an add, so the store treats it as not-found; a forced add
// status is thrown unchanged, and any other update status is thrown without trying an add.
TEST_F(KIVKeychainStoreTest, WriteStatusHandling) {
    struct Row {
        std::int32_t updateStatus;
        std::optional<std::int32_t> addStatus;  // forced answer of the add, if any
        std::optional<std::int32_t> thrown;
        int addCalls;
    } rows[] = {
        {-25308, std::nullopt, -25308, 0},  // anything but not-found: no add is tried
        {-25291, std::nullopt, -25291, 0},
        {-25300, std::nullopt, std::nullopt, 1},
        {-25300, -25299, -25299, 1},
        {-25300, -25308, -25308, 1},
    };
    // Each row has its own backend, so call counts and forced statuses do not carry over between
    // rows.
    for (const Row& row : rows) {
        auto backend = std::make_shared<InMemoryKeychainBackend>();
        backend->setStatus(Op::update, row.updateStatus);
        if (row.addStatus) backend->setStatus(Op::add, *row.addStatus);
        const KIVKeychainStore store(kService, backend);
        // A return from setData fails the row if it expected a throw; a throw must carry exactly
        // the expected code.
        try {
            store.setData("v", QStringLiteral("acct"));
            EXPECT_FALSE(row.thrown) << "update " << row.updateStatus;
        } catch (const KIVKeychainError& e) {
            EXPECT_EQ(e.errorCase(), KIVKeychainError::Case::status);
            EXPECT_EQ(std::optional(e.statusCode()), row.thrown) << "update " << row.updateStatus;
        }
        EXPECT_EQ(backend->calls(Op::add), row.addCalls) << "update " << row.updateStatus;
    }
}

// Reads never throw: a missing item, another service's item, an item that needs the user without
// the UI flag, and any forced read status all give an empty result.
TEST_F(KIVKeychainStoreTest, ReadsNeverAskAndTreatFailuresAsNothing) {
    backend->insert(kService, QStringLiteral("plain"), "bytes");
    backend->insert(kService, QStringLiteral("guarded"), "hidden", /*needsUser=*/true);
    backend->insert(QStringLiteral("other.service"), QStringLiteral("elsewhere"), "x");
    EXPECT_EQ(store.data(QStringLiteral("plain")), QByteArray("bytes"));
    EXPECT_FALSE(store.data(QStringLiteral("missing")));
    EXPECT_FALSE(store.data(QStringLiteral("guarded")));
    EXPECT_FALSE(store.data(QStringLiteral("elsewhere")));
    EXPECT_EQ(store.data(QStringLiteral("guarded"), /*allowAuthenticationUI=*/true), QByteArray("hidden"));
    // Each forced status replaces the previous one, so the read of the existing item fails three
    // times over.
    for (std::int32_t status : {-25291, -25308, -2070}) {
        backend->setStatus(Op::copyMatching, status);
        EXPECT_FALSE(store.data(QStringLiteral("plain"))) << status;
    }
}

// Deleting the same account twice succeeds both times; only a forced remove status other than
// not-found is thrown with its code.
TEST_F(KIVKeychainStoreTest, DeleteTreatsAMissingItemAsSuccess) {
    store.setData("v", QStringLiteral("acct"));
    EXPECT_NO_THROW(store.deleteAccount(QStringLiteral("acct")));
    EXPECT_NO_THROW(store.deleteAccount(QStringLiteral("acct")));
    EXPECT_EQ(backend->itemCount(), 0);
    backend->setStatus(Op::remove, -25308);
    try {
        store.deleteAccount(QStringLiteral("acct"));
        FAIL() << "no error";
    } catch (const KIVKeychainError& e) {
        EXPECT_EQ(e.statusCode(), -25308);
    }
}

}  // namespace
