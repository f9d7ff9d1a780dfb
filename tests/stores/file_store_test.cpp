// The sensitive file store: path rule, modes, atomic replacement and its failure paths.
#include "StoreTestSupport.h"
#include "Support/BoundedFile.h"

#include <QFileInfo>

#include <cerrno>
#include <map>
#include <unistd.h>

using namespace storetest;

namespace {

// Each key maps to a file name plus ".json". Letters, marks and numbers of any script stay as they
// are, and every other Unicode scalar becomes one '-', including '.', '_', '/' and space. So
// "../up" cannot leave the folder, and different keys such as "a.b" and "a_b" share one file.
TEST(AppSensitiveFileStorePaths, FileNamesFollowThePathRule) {
    struct Row {
        const char* key;
        const char* fileName;
    } rows[] = {
        {"kiv.auth.session.v1", "kiv-auth-session-v1.json"},
        {"kiv.auth.session.history.v1", "kiv-auth-session-history-v1.json"},
        {"kiv.auth.device_id", "kiv-auth-device-id.json"},
        {"kiv.wireguard.keypair.v1", "kiv-wireguard-keypair-v1.json"},
        {"billing-summary-cache-v1", "billing-summary-cache-v1.json"},
        {"a/b c", "a-b-c.json"},
        {"ключ.сессии", "ключ-сессии.json"},
        {"Mixed_CASE..x", "Mixed-CASE--x.json"},  // nothing lower-cased or collapsed
        {"e\u0301\u0663\u00b2", "e\u0301\u0663\u00b2.json"},  // marks and digits of any script stay
        {"../up", "---up.json"},
        {"", ".json"},
        {"a\U0001F600b", "a-b.json"},  // one scalar, one dash
    };
    // inDirectory takes the folder as given, and filePath only composes a path from it.
    const AppSensitiveFileStore store = AppSensitiveFileStore::inDirectory(QStringLiteral("/x"));
    for (const Row& row : rows) {
        EXPECT_EQ(store.filePath(QString::fromUtf8(row.key)),
                  QStringLiteral("/x/") + QString::fromUtf8(row.fileName))
            << row.key;
    }
    EXPECT_EQ(store.filePath(QStringLiteral("a.b")), store.filePath(QStringLiteral("a_b")));
}

// The folder is "KIV Native/Sensitive Store" under application support. Building the store and
// reading a missing key create nothing on disk.
TEST(AppSensitiveFileStorePaths, DefaultFolderIsUnderApplicationSupportAndUntouched) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const AppSensitiveFileStore store(KIVAppLocations{.applicationSupport = temp.path()});
    EXPECT_EQ(store.directoryPath(), temp.path() + QStringLiteral("/KIV Native/Sensitive Store"));
    EXPECT_TRUE(entriesOf(temp.path()).isEmpty());
    EXPECT_FALSE(store.storedData(QStringLiteral("k")).has_value());

    // The standard paths take the platform's per-user data folder.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Points the per-user data folder at the temporary folder. qgetenv returns a null array when
    // the variable was unset, which decides between unsetting and restoring it afterwards.
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.path()));
    EXPECT_EQ(AppSensitiveFileStore(KIVAppLocations::standard()).directoryPath(), temp.path() + QStringLiteral("/KIV Native/Sensitive Store"));
    if (previous.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", previous);
    }
}

class AppSensitiveFileStoreTest : public TempStoreTest {};

TEST_F(AppSensitiveFileStoreTest, WritesReplaceWithPrivateModes) {
    // A folder loosened by hand is tightened again; the parent keeps its default mode.
    ASSERT_TRUE(QDir().mkpath(storeFolder()));
    // The folder is loosened before any write, so the later 0700 check proves setData tightens a
    // folder that already exists.
    ASSERT_EQ(::chmod(QFile::encodeName(storeFolder()).constData(), 0755), 0);
    const AppSensitiveFileStore store = makeStore();
    const QString key = QStringLiteral("kiv.auth.session.v1");
    store.setData("first", key);
    // The second write replaces the first, leaving a single file and no temporaries.
    store.setData("second", key);
    const QString path = storeFolder() + QStringLiteral("/kiv-auth-session-v1.json");
    EXPECT_EQ(readFile(path), QByteArray("second"));
    EXPECT_EQ(store.storedData(key), QByteArray("second"));
    EXPECT_EQ(modeOf(storeFolder()), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // Only the store's own folder is made private.
    EXPECT_NE(modeOf(root() + QStringLiteral("/KIV Native")), 0700);
    EXPECT_EQ(entriesOf(storeFolder()), QStringList{QStringLiteral("kiv-auth-session-v1.json")});
}

// Under both an empty umask and 0277, the temporary file must have no group or other bits while
// its content is written. The final modes must still be 0600 and 0700.
TEST_F(AppSensitiveFileStoreTest, NewFilesArePrivateFromTheFirstByteWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(0277)}) {
        const mode_t old = ::umask(mask);
        // The hook runs at the write step with the temporary's path, so it records that file's
        // mode mid-write. Returning 0 lets every step succeed.
        int temporaryMode = -1;
        AppSensitiveFileStore store = makeStore([&](SensitiveFileStep step, const QString& path) {
            if (step == SensitiveFileStep::write) temporaryMode = modeOf(path);
            return 0;
        });
        store.setData("secret", QStringLiteral("k"));
        ::umask(old);
        EXPECT_EQ(temporaryMode & 0077, 0) << "umask " << mask;
        EXPECT_EQ(modeOf(store.filePath(QStringLiteral("k"))), 0600) << "umask " << mask;
        EXPECT_EQ(modeOf(storeFolder()), 0700) << "umask " << mask;
    }
}

// A symlink at the file's path ends up replaced by a regular file holding the data, and the file
// the link pointed to keeps its content.
TEST_F(AppSensitiveFileStoreTest, ALinkInPlaceOfTheFileIsReplacedNotFollowed) {
    const AppSensitiveFileStore store = makeStore();
    const QString outside = root() + QStringLiteral("/outside.txt");
    writeFile(outside, "untouched");
    ASSERT_TRUE(QDir().mkpath(storeFolder()));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(store.filePath(QStringLiteral("k"))).constData()), 0);
    store.setData("secret", QStringLiteral("k"));
    EXPECT_EQ(readFile(outside), QByteArray("untouched"));
    EXPECT_FALSE(QFileInfo(store.filePath(QStringLiteral("k"))).isSymLink());
    EXPECT_EQ(readFile(store.filePath(QStringLiteral("k"))), QByteArray("secret"));
}

// Deleting a key gives no error when the file, or even the whole folder, is missing, and it
// removes only the named key's file.
TEST_F(AppSensitiveFileStoreTest, DeleteRemovesAndAMissingFileIsNoError) {
    const AppSensitiveFileStore store = makeStore();
    EXPECT_NO_THROW(store.deleteKey(QStringLiteral("k")));  // folder missing too
    store.setData("v", QStringLiteral("k"));
    store.setData("w", QStringLiteral("other"));
    store.deleteKey(QStringLiteral("k"));
    EXPECT_NO_THROW(store.deleteKey(QStringLiteral("k")));
    EXPECT_FALSE(store.storedData(QStringLiteral("k")));
    EXPECT_EQ(store.storedData(QStringLiteral("other")), QByteArray("w"));
}

// A folder at the path, a missing file, or a file larger than BoundedFile::defaultMaxBytes each
// read as nullopt. An empty file reads as present with empty content.
TEST_F(AppSensitiveFileStoreTest, UnreadablePlacesReadAsNothing) {
    const AppSensitiveFileStore store = makeStore();
    ASSERT_TRUE(QDir().mkpath(store.filePath(QStringLiteral("dir"))));
    EXPECT_FALSE(store.storedData(QStringLiteral("dir")));
    EXPECT_FALSE(store.storedData(QStringLiteral("missing")));
    writeFile(store.filePath(QStringLiteral("empty")), "");
    EXPECT_EQ(store.storedData(QStringLiteral("empty")), QByteArray());
    // A file far larger than anything stored is not read into memory: it reads as corrupt.
    writeFile(store.filePath(QStringLiteral("huge")), QByteArray(BoundedFile::defaultMaxBytes + 1, '{'));
    EXPECT_FALSE(store.storedData(QStringLiteral("huge")));
}

// Real failures root still meets: a file where a folder belongs, a folder where the file belongs.
TEST_F(AppSensitiveFileStoreTest, RealFileSystemFailuresAreThrown) {
    // A regular file named "KIV Native" stands where a folder must go, so createFolder fails with
    // ENOTDIR.
    writeFile(root() + QStringLiteral("/KIV Native"), "not a folder");
    try {
        makeStore().setData("v", QStringLiteral("k"));
        FAIL() << "no error";
    } catch (const KIVFileError& e) {
        EXPECT_EQ(e.step(), SensitiveFileStep::createFolder);
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    QFile::remove(root() + QStringLiteral("/KIV Native"));

    const AppSensitiveFileStore store = makeStore();
    // A non-empty folder at the file's path makes the replace step fail, and it makes remove fail
    // as well.
    ASSERT_TRUE(QDir().mkpath(store.filePath(QStringLiteral("k")) + QStringLiteral("/inner")));
    try {
        store.setData("v", QStringLiteral("k"));
        FAIL() << "no error";
    } catch (const KIVFileError& e) {
        EXPECT_EQ(e.step(), SensitiveFileStep::replace);
    }
    try {
        store.deleteKey(QStringLiteral("k"));
        FAIL() << "no error";
    } catch (const KIVFileError& e) {
        EXPECT_EQ(e.step(), SensitiveFileStep::remove);
    }
    EXPECT_EQ(entriesOf(storeFolder()), QStringList{QStringLiteral("k.json")});  // no temporary left
}

// Each step's failure: what is thrown and what the file holds afterwards.
TEST_F(AppSensitiveFileStoreTest, EachStepsFailureLeavesTheFileAsTheStepsOrderSays) {
    struct Row {
        SensitiveFileStep step;
        int code;
        const char* contentAfter;  // nullptr: no file
    } rows[] = {
        {SensitiveFileStep::createFolder, EACCES, "old"},
        {SensitiveFileStep::setFolderMode, EPERM, "old"},
        {SensitiveFileStep::createTemporary, ENOSPC, "old"},
        {SensitiveFileStep::write, EIO, "old"},
        {SensitiveFileStep::sync, EIO, "old"},
        {SensitiveFileStep::replace, EXDEV, "old"},
        {SensitiveFileStep::setFileMode, EPERM, "new"},  // the content is already in place
    };
    // Each step up to replace leaves "old", because the new bytes sit only in the temporary until
    // replace. setFileMode runs after replace and finds "new" in place. In every case the
    // temporary is gone afterwards.
    for (const Row& row : rows) {
        // Each round first writes "old" with a store that has no hook, so every row starts from
        // the same file.
        makeStore().setData("old", QStringLiteral("k"));
        AppSensitiveFileStore store = makeStore([&](SensitiveFileStep step, const QString&) {
            return step == row.step ? row.code : 0;
        });
        try {
            store.setData("new", QStringLiteral("k"));
            ADD_FAILURE() << "no error at step " << int(row.step);
        } catch (const KIVFileError& e) {
            EXPECT_EQ(e.step(), row.step);
            EXPECT_EQ(e.code(), row.code);
        }
        EXPECT_EQ(readFile(store.filePath(QStringLiteral("k"))), QByteArray(row.contentAfter))
            << int(row.step);
        EXPECT_EQ(entriesOf(storeFolder()), QStringList{QStringLiteral("k.json")}) << int(row.step);
    }

    // A failing remove throws and leaves the file readable with its previous content.
    AppSensitiveFileStore store = makeStore([](SensitiveFileStep step, const QString&) {
        return step == SensitiveFileStep::remove ? EACCES : 0;
    });
    EXPECT_THROW(store.deleteKey(QStringLiteral("k")), KIVFileError);
    EXPECT_EQ(store.storedData(QStringLiteral("k")), QByteArray("new"));
}

// The wording is chosen by step and errno: EACCES and EPERM give the permission text, ENOSPC the
// space text, and other codes a generic text. The error is built only from step, code, file name
// and folder name, so stored data cannot appear in it.
TEST(KIVFileError, DescriptionsNameTheFileAndNeverItsContent) {
    struct Row {
        SensitiveFileStep step;
        int code;
        const char* text;
    } rows[] = {
        {SensitiveFileStep::write, EACCES,
         "You don\u2019t have permission to save the file \u201ck.json\u201d in the folder \u201cSensitive Store\u201d."},
        {SensitiveFileStep::write, ENOSPC,
         "The file \u201ck.json\u201d couldn\u2019t be saved because there isn\u2019t enough space."},
        {SensitiveFileStep::replace, EIO,
         "The file \u201ck.json\u201d couldn\u2019t be saved in the folder \u201cSensitive Store\u201d."},
        {SensitiveFileStep::remove, EPERM,
         "\u201ck.json\u201d couldn\u2019t be removed because you don\u2019t have permission to access it."},
        {SensitiveFileStep::remove, EISDIR, "\u201ck.json\u201d couldn\u2019t be removed."},
    };
    for (const Row& row : rows) {
        const KIVFileError e(row.step, row.code, QStringLiteral("k.json"), QStringLiteral("Sensitive Store"));
        EXPECT_EQ(e.description(), QString::fromUtf8(row.text));
    }
}

}  // namespace
