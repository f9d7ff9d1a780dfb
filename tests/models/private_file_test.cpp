// Secret files: private from the first byte, replaced whole, and never left half-written.
#include "QtPrinters.h"
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests PrivateFile::writeAtomically, which writes content through a temporary file in the
// target's folder and ends with the target replaced whole and set to mode 0600. An optional hook
// is called at each Step with a path. Returning an errno from the hook fails that step, and the
// tests also use it to pause a writer or kill the process. The helpers read back contents, modes
// and full folder listings, so each test can check that old contents survive a failure and that no
// temporary lingers.
QByteArray readAll(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives the marker text <missing>, so a check fails visibly
    // instead of matching empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Only permission and special bits are kept, dropping the file-type bits. If stat fails, the
    // zeroed struct gives 0.
    return st.st_mode & 07777;
}

QStringList entriesOf(const QString& folder) {
    // Hidden and system entries are included, so leftover dot-prefixed temporaries show up.
    // Sorting by name makes whole lists comparable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

void plant(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(PrivateFile, ReplacesWholeWithMode0600) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kiv.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents that are longer");
        // The old file starts readable by others, so a 0600 result must be set by the write
        // itself, not inherited from the old mode.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    // Files created in the folder must not widen a restrictive request.
    const mode_t old = ::umask(0);
    // The umask is process-wide, so it is cleared only around this one call and restored right
    // after.
    const auto failure = PrivateFile::writeAtomically(path, "new");
    ::umask(old);
    EXPECT_FALSE(failure);
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);
    // Exactly one file remains, so no temporary is left beside the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(PrivateFile, AFailingStepKeepsTheOldFileAndLeavesNoTemporary) {
    // Each step is failed in turn, in a fresh folder, after a first successful write of v1.
    for (auto step : {PrivateFile::Step::createTemporary, PrivateFile::Step::write,
                      PrivateFile::Step::sync, PrivateFile::Step::replace}) {
        QTemporaryDir dir;
        const QString path = dir.filePath("secret.json");
        ASSERT_FALSE(PrivateFile::writeAtomically(path, "v1"));
        const auto failure = PrivateFile::writeAtomically(
            path, "v2", [step](PrivateFile::Step s, const QString&) { return s == step ? EIO : 0; });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, step);
        EXPECT_EQ(failure->code, EIO);
        EXPECT_EQ(readAll(path), "v1");
        // At every failing step the target still holds v1, and the listing shows no temporary.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"secret.json"});
    }
}

// A writer killed mid-write leaves its temporary behind; the next write of the same file
// removes it, and only the temporaries of that file.
TEST(PrivateFile, TheNextWriteRemovesTemporariesACrashLeft) {
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.json");
    ASSERT_FALSE(PrivateFile::writeAtomically(path, "v1"));
    const QByteArray secret(256 * 1024, 's');

    // The write runs in a forked child, so SIGKILL ends only the child. The parent then inspects
    // what the child left behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed once the content is written, before it is synced and renamed.
        PrivateFile::writeAtomically(path, secret, [](PrivateFile::Step step, const QString&) {
            // The kill comes when the hook is called for sync, so the content is written but never
            // renamed into place.
            if (step == PrivateFile::Step::sync) ::kill(::getpid(), SIGKILL);
            return 0;
        });
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must have died by SIGKILL, never reaching _exit(1), so the write really stopped
    // partway.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Exactly one temporary, named after the target with a .tmp- suffix, remains. It holds the
    // full 256 KiB while the target still holds v1.
    const QStringList left = entriesOf(dir.path()).filter(".secret.json.tmp-");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(left.front())), secret);
    EXPECT_EQ(readAll(path), "v1");

    // Names that are not temporaries of this file stay.
    const QStringList others{".other.json.tmp-0123456789abcdef", ".secret.json.tmp-0123456789abcdef.keep",
                             ".secret.json.tmp-notrandomnumber", "secret.json.tmp-0123456789abcdef"};
    // Each of these names differs from a temporary of secret.json in one way: another file's name,
    // an extra suffix, a tail that is not sixteen hex digits, or no leading dot. All of them must
    // survive the cleanup.
    for (const QString& name : others) plant(dir.filePath(name), "keep");
    // A second stale temporary of this file is planted, and it must be removed along with the one
    // the crash left.
    plant(dir.filePath(".secret.json.tmp-fedcba9876543210"), "stale");

    ASSERT_FALSE(PrivateFile::writeAtomically(path, "v2"));
    EXPECT_EQ(readAll(path), "v2");
    QStringList expected = others + QStringList{"secret.json"};
    expected.sort();
    // The folder must match exactly: the target plus the kept names, and nothing else.
    EXPECT_EQ(entriesOf(dir.path()), expected);
}

// A temporary that a live writer still fills is not stale: both writes succeed.
TEST(PrivateFile, AnotherWritersTemporaryIsLeftAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kiv.conf");
    // The first promise tells the main thread that the first writer has reached sync. The shared
    // future then holds that writer there until the main thread lets it go on.
    std::promise<void> reachedSync;
    std::promise<void> goOn;
    std::shared_future<void> goOnSignal = goOn.get_future().share();
    auto first = std::async(std::launch::async, [&] {
        return PrivateFile::writeAtomically(path, "first", [&](PrivateFile::Step step, const QString&) {
            if (step == PrivateFile::Step::sync) {
                reachedSync.set_value();
                goOnSignal.wait();
            }
            return 0;
        });
    });
    reachedSync.get_future().wait();
    // The second write finishes while the first writer's temporary is still in use. The cleanup
    // must not remove a temporary that a live writer is still filling.
    EXPECT_FALSE(PrivateFile::writeAtomically(path, "second"));
    EXPECT_EQ(readAll(path), "second");
    goOn.set_value();
    EXPECT_FALSE(first.get());
    // The first writer replaces the target last, so its content is the one left.
    EXPECT_EQ(readAll(path), "first");
    // Once both writers finish, neither temporary remains.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"kiv.conf"});
}

TEST(PrivateFile, MissingFolderIsReported) {
    QTemporaryDir dir;
    // The parent folder does not exist, so the failure is reported at createTemporary with ENOENT.
    const auto failure = PrivateFile::writeAtomically(dir.filePath("absent/file"), "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, PrivateFile::Step::createTemporary);
    EXPECT_EQ(failure->code, ENOENT);
}

}  // namespace
