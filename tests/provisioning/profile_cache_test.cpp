/*
 * Tests for VPNProfileCache, which keeps one JSON record per normalized location and routing mode
 * under the application-support folder and writes the helper's tunnel file under the home folder.
 * A fixture points both folders into a temporary directory, builds tunnels with every optional
 * field set, and can plant raw bytes in a cache file. The tests cover file naming, round trips and
 * the rejection of malformed records. They also cover 0600 permissions with no leftover files,
 * VPNProfileFileError on write failures, the standard and absolute paths, and per-account
 * isolation of records.
 */
#include "Services/Provisioning/VPNProfileCache.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets a fresh QTemporaryDir. SetUp fails the test if it could not be made, so later
// paths never fall back to the working folder.
class ProfileCache : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Builds a new cache value on every call. Since all of its state is on disk, instances built
    // this way see each other's files.
    VPNProfileCache cache() const {
        return VPNProfileCache(KIVAppLocations{.home = dir.filePath(QStringLiteral("home")),
                                               .applicationSupport = dir.filePath(QStringLiteral("Application Support"))});
    }
    QString profiles() const { return dir.filePath(QStringLiteral("Application Support/KIV Native/profiles")); }
    // Hidden entries are listed too, so a leftover dot-named file would also show up in the
    // comparisons.
    QStringList cacheFiles() const { return QDir(profiles()).entryList(QDir::Files | QDir::Hidden); }

    // Every field is filled and rotationRequired is set, so round-trip tests can see which fields
    // the record keeps and which it drops. bypassRegion is set only for allExceptRu.
    static PreparedTunnel tunnel(const QString& location, VpnRoutingMode mode) {
        PreparedTunnel t;
        t.device.id = QStringLiteral("dev-1");
        t.device.status = QStringLiteral("active");
        t.device.protocol = QStringLiteral("amneziawg");
        t.device.hasPushToken = false;
        t.config = QStringLiteral("[Interface]\nPrivateKey = c2VjcmV0\n\n\n[Peer]\nEndpoint = vpn.example:443\n");
        t.locationId = location;
        t.profileVersion = 7;
        t.routingMode = mode;
        if (mode == VpnRoutingMode::allExceptRu) t.bypassRegion = QStringLiteral("ru");
        t.bypassRangesCount = 3;
        t.bypassDomainsCount = 2;
        t.routingPolicyVersion = QStringLiteral("2026.06.22.1");
        t.rotationRequired = true;
        return t;
    }

    // Masking with 07777 keeps only the permission bits and drops the file type. A failed stat
    // gives 0, which no test expects as a real mode.
    static mode_t modeOf(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    // Creates the profiles folder first, because the cache may not have made it yet. WriteOnly
    // truncates the file, and it closes when f leaves scope.
    void writeRaw(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(profiles());
        QFile f(profiles() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QTemporaryDir dir;
};

TEST_F(ProfileCache, NormalizedLocationIds) {
    struct Case {
        QString id;
        QString expected;
    } cases[] = {
        {QString(), QStringLiteral("de")},           {QStringLiteral(" \n\t"), QStringLiteral("de")},
        {QStringLiteral(" DE "), QStringLiteral("de")}, {QStringLiteral("NL"), QStringLiteral("nl")},
        {QStringLiteral("Fi-2"), QStringLiteral("fi-2")},
    };
    // Traced: " DE " is trimmed and lowercased to "de". Empty or whitespace-only ids give the
    // default "de". "Fi-2" keeps its hyphen and digit.
    for (const auto& c : cases) EXPECT_EQ(VPNProfileCache::normalized(c.id), c.expected) << c.id.toStdString();
}

// Normalization feeds the file name: "  " and the empty id both become "de", and "NL" becomes
// "nl". The slashes in "../x/../y" become "-", so that record stays a plain file inside the
// profiles folder.
TEST_F(ProfileCache, FileNamesFollowLocationAndMode) {
    const VPNProfileCache c = cache();
    c.save(tunnel(QStringLiteral("  "), VpnRoutingMode::allExceptRu));
    c.save(tunnel(QString(), VpnRoutingMode::fullTunnel));
    c.save(tunnel(QStringLiteral("NL"), VpnRoutingMode::fullTunnel));
    c.save(tunnel(QStringLiteral("../x/../y"), VpnRoutingMode::allExceptRu));
    EXPECT_EQ(cacheFiles(), (QStringList{QStringLiteral("..-x-..-y-all_except_ru.json"), QStringLiteral("de-all_except_ru.json"),
                                         QStringLiteral("de-full_tunnel.json"), QStringLiteral("nl-full_tunnel.json")}));
    // Nothing appears under "home". Saving records touches only the application-support tree.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Application Support")});

    // load normalizes its argument too, so "nl" and " De" find the files saved for "NL" and "  ".
    // A different mode for the same location finds nothing.
    auto loaded = c.load(QStringLiteral("nl"), VpnRoutingMode::fullTunnel);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->locationId, QStringLiteral("NL"));  // the record keeps what it was given
    EXPECT_FALSE(c.load(QStringLiteral("nl"), VpnRoutingMode::allExceptRu));
    EXPECT_TRUE(c.load(QStringLiteral(" De"), VpnRoutingMode::allExceptRu));
}

// The record round-trips everything but rotationRequired. It equals fromTunnel(t) and converts
// back to t with that flag false.
TEST_F(ProfileCache, RecordsRoundTripWithoutTheRotationFlag) {
    const VPNProfileCache c = cache();
    const PreparedTunnel t = tunnel(QStringLiteral("de"), VpnRoutingMode::allExceptRu);
    c.save(t);
    auto loaded = c.load(QStringLiteral("de"), VpnRoutingMode::allExceptRu);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, PreparedTunnelCacheRecord::fromTunnel(t));
    PreparedTunnel back = t;
    back.rotationRequired = false;
    EXPECT_EQ(loaded->tunnel(), back);

    // A later save replaces the record.
    PreparedTunnel newer = t;
    // Clearing optional fields and saving again overwrites the same file. The reload shows them
    // absent rather than keeping the earlier values.
    newer.profileVersion.reset();
    newer.bypassRegion.reset();
    c.save(newer);
    loaded = c.load(QStringLiteral("de"), VpnRoutingMode::allExceptRu);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->profileVersion);
    EXPECT_FALSE(loaded->bypassRegion);
    EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("de-all_except_ru.json")});
}

TEST_F(ProfileCache, ReadsOnlyWellFormedRecords) {
    const QByteArray device = R"({"id":"d","name":"n","status":"active"})";
    // Wraps the required device, config and locationId members around the given remainder, so each
    // case differs only in the members that follow.
    auto record = [&](const QByteArray& members) {
        return "{\"device\":" + device + ",\"config\":\"c\",\"locationId\":\"de\"" + members + "}";
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool reads;
    } cases[] = {
        {"complete", record(R"(,"routingMode":"full_tunnel","bypassRangesCount":0,"bypassDomainsCount":0,"routingPolicyVersion":"v","profileVersion":3,"bypassRegion":"ru","extra":[1])"), true},
        {"split mode", record(R"(,"routingMode":"split","bypassRangesCount":0,"bypassDomainsCount":0,"routingPolicyVersion":"v")"), false},
        {"no policy version", record(R"(,"routingMode":"full_tunnel","bypassRangesCount":0,"bypassDomainsCount":0)"), false},
        {"count as text", record(R"(,"routingMode":"full_tunnel","bypassRangesCount":"0","bypassDomainsCount":0,"routingPolicyVersion":"v")"), false},
        {"no device", R"({"config":"c","locationId":"de","routingMode":"full_tunnel","bypassRangesCount":0,"bypassDomainsCount":0,"routingPolicyVersion":"v"})", false},
        {"not JSON", "{\"device\":", false},
        {"a number beyond a double", record(R"(,"routingMode":"full_tunnel","bypassRangesCount":9e999,"bypassDomainsCount":0,"routingPolicyVersion":"v")"), false},
        {"empty", QByteArray(), false},
    };
    const VPNProfileCache c = cache();
    // Each case overwrites the same file, so load sees only that case's bytes. Extra unknown
    // members are accepted. An unknown routing mode, a missing policy version, a count written as
    // text, a missing device, truncated JSON, an overflowing number and an empty file all make
    // load return nothing rather than throw.
    for (const auto& cs : cases) {
        writeRaw(QStringLiteral("de-full_tunnel.json"), cs.bytes);
        EXPECT_EQ(c.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel).has_value(), cs.reads) << cs.name;
    }
    // The optional profileVersion and bypassRegion may be absent, and an empty
    // routingPolicyVersion is kept as empty rather than rejected.
    writeRaw(QStringLiteral("de-full_tunnel.json"),
             record(R"(,"routingMode":"full_tunnel","bypassRangesCount":1,"bypassDomainsCount":2,"routingPolicyVersion":"")"));
    // An empty location normalizes to "de", so this finds the file just written. "fr" has no file
    // and yields nothing.
    auto loaded = c.load(QString(), VpnRoutingMode::fullTunnel);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->profileVersion);
    EXPECT_FALSE(loaded->bypassRegion);
    EXPECT_EQ(loaded->bypassDomainsCount, 2);
    EXPECT_EQ(loaded->routingPolicyVersion, QString());
    EXPECT_FALSE(c.load(QStringLiteral("fr"), VpnRoutingMode::fullTunnel));
}

// The old helper file is 0644 and longer than the new text. The write must therefore tighten the
// mode to 0600 and leave no tail of the old content.
TEST_F(ProfileCache, FilesArePrivate) {
    const VPNProfileCache c = cache();
    const QString conf = dir.filePath(QStringLiteral("home/.kiv/kiv.conf"));
    QDir().mkpath(dir.filePath(QStringLiteral("home/.kiv")));
    {
        QFile old(conf);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old text that is longer than the new one\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(conf).constData(), 0644), 0);

    const QString text = QStringLiteral("[Interface]\nPrivateKey = ключ\n");
    c.writeHelperConfig(text);
    EXPECT_EQ(c.helperConfigPath(), conf);
    EXPECT_EQ(modeOf(conf), mode_t(0600));
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The Cyrillic character in the text shows the bytes are UTF-8. Comparing the whole content
    // also rules out a byte-order mark.
    EXPECT_EQ(f.readAll(), text.toUtf8());  // UTF-8, no byte-order mark
    // Only kiv.conf remains in the folder, so nothing from the write process lingers beside it.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("home/.kiv"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("kiv.conf")});

    c.save(tunnel(QStringLiteral("de"), VpnRoutingMode::fullTunnel));
    EXPECT_EQ(modeOf(profiles() + QStringLiteral("/de-full_tunnel.json")), mode_t(0600));
    EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("de-full_tunnel.json")});  // no temporary left
}

TEST_F(ProfileCache, HelperFileCreatesItsFolder) {
    const VPNProfileCache c = cache();
    // Even an empty text creates the missing home/.kiv folder and an empty file.
    c.writeHelperConfig(QString());
    QFile f(dir.filePath(QStringLiteral("home/.kiv/kiv.conf")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), 0);
}

TEST_F(ProfileCache, WriteFailuresAreThrown) {
    const VPNProfileCache c = cache();
    // A plain file named ".kiv" stands where the folder should be, so creating the helper file
    // must fail with ENOTDIR.
    QDir().mkpath(dir.filePath(QStringLiteral("home")));
    {
        QFile blocker(dir.filePath(QStringLiteral("home/.kiv")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    try {
        c.writeHelperConfig(QStringLiteral("x"));
        ADD_FAILURE() << "wrote through a file";
    } catch (const VPNProfileFileError& e) {
        EXPECT_EQ(e.code(), ENOTDIR);
        // The error's description must not carry the text being written. In real use that text
        // includes the private key.
        EXPECT_FALSE(e.description().contains(QStringLiteral("x\n")));
    }
    // The failed write leaves the blocking file's content as it was.
    QFile blocker(dir.filePath(QStringLiteral("home/.kiv")));
    ASSERT_TRUE(blocker.open(QIODevice::ReadOnly));
    EXPECT_EQ(blocker.readAll(), QByteArray("not a folder"));

    // The same trick for records: a file sits at the profiles folder's path, so save throws and
    // load then finds nothing.
    QDir().mkpath(dir.filePath(QStringLiteral("Application Support/KIV Native")));
    {
        QFile file(profiles());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_THROW(c.save(tunnel(QStringLiteral("de"), VpnRoutingMode::fullTunnel)), VPNProfileFileError);
    EXPECT_FALSE(c.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel));
}

TEST(ProfileCachePaths, StandardLocationsAreTheUserDataFolderAndTheHomeOfTheUserDatabase) {
    const auto locations = KIVAppLocations::standard();
    // Application support is Qt's GenericDataLocation. Home is the folder that getpwuid reports
    // for the current uid.
    EXPECT_EQ(locations.applicationSupport, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    EXPECT_EQ(locations.home, QFile::decodeName(::getpwuid(::getuid())->pw_dir));
    const VPNProfileCache cache(locations);
    // The cache folder and the helper file both hang off those two roots with fixed relative
    // paths.
    EXPECT_EQ(cache.cacheFolderPath(), locations.applicationSupport + QStringLiteral("/KIV Native/profiles"));
    EXPECT_EQ(cache.helperConfigPath(), locations.home + QStringLiteral("/.kiv/kiv.conf"));
}

TEST(ProfileCachePaths, TheHelperConfigurationPathIsAlwaysAbsolute) {
    // The installation hands this path to a root script; a relative one would be resolved
    // against whatever folder the script runs in.
    for (const char* home : {"", "relative/home", "/home/u/", "/home/u/../v"}) {
        SCOPED_TRACE(home);
        const QString path = VPNProfileCache(KIVAppLocations{.home = QString::fromUtf8(home)}).helperConfigPath();
        EXPECT_TRUE(path.startsWith(u'/'));
        EXPECT_TRUE(path.endsWith(QStringLiteral("/.kiv/kiv.conf")));
        EXPECT_FALSE(path.contains(QStringLiteral("..")));
    }
}

// The folder is the system user's, whoever is signed in: each record names its account, and
// a cache serving one account finds only that account's records. A record written before
// accounts were told apart belongs to none.
TEST_F(ProfileCache, EachAccountFindsOnlyItsOwnRecords) {
    // forAccount gives caches that share the same folders but stamp each record with their account
    // id and read only matching records.
    const VPNProfileCache first = cache().forAccount(QStringLiteral("usr_a"));
    const VPNProfileCache second = cache().forAccount(QStringLiteral("usr_b"));
    PreparedTunnel mine = tunnel(QStringLiteral("de"), VpnRoutingMode::fullTunnel);
    first.save(mine);

    struct Row {
        const char* name;
        VPNProfileCache reader;
        bool finds;
    } rows[] = {
        {"the account that saved it", first, true},
        {"another account", second, false},
        {"no account", cache(), false},
    };
    // The record usr_a saved is found only through usr_a's cache. Neither another account nor the
    // account-less cache reads it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.reader.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel).has_value(), row.finds);
    }
    const auto loaded = first.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->accountId, QStringLiteral("usr_a"));

    // The other account's save replaces the file: one record a location and mode, as before.
    mine.device.id = QStringLiteral("dev-2");
    // The file name depends only on location and mode, so usr_b's save overwrites usr_a's record
    // in place.
    second.save(mine);
    EXPECT_FALSE(first.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel));
    ASSERT_TRUE(second.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel));
    EXPECT_EQ(second.load(QStringLiteral("de"), VpnRoutingMode::fullTunnel)->device.id, QStringLiteral("dev-2"));
    EXPECT_EQ(cacheFiles(), QStringList{QStringLiteral("de-full_tunnel.json")});

    // A record of an earlier version, with no account, serves no signed-in account.
    writeRaw(QStringLiteral("nl-full_tunnel.json"),
             R"({"device":{"id":"d"},"config":"c","locationId":"nl","routingMode":"full_tunnel",)"
             R"("bypassRangesCount":0,"bypassDomainsCount":0,"routingPolicyVersion":"v"})");
    // A record without accountId is read by the account-less cache but by no account's cache.
    EXPECT_TRUE(cache().load(QStringLiteral("nl"), VpnRoutingMode::fullTunnel));
    EXPECT_FALSE(first.load(QStringLiteral("nl"), VpnRoutingMode::fullTunnel));
}

}  // namespace
