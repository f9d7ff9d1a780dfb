// Secret files: private from the first byte, replaced whole, and never left half-written.
#include "Support/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

TEST(PrivateFile, ReplacesWholeWithMode0600) {
    QTemporaryDir dir;
    const QString path = dir.filePath("kiv.conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents that are longer");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    // Files created in the folder must not widen a restrictive request.
    const mode_t old = ::umask(0);
    const auto failure = PrivateFile::writeAtomically(path, "new");
    ::umask(old);
    EXPECT_FALSE(failure);
    EXPECT_EQ(readAll(path), "new");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(PrivateFile, AFailingStepKeepsTheOldFileAndLeavesNoTemporary) {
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
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"secret.json"});
    }
}

TEST(PrivateFile, MissingFolderIsReported) {
    QTemporaryDir dir;
    const auto failure = PrivateFile::writeAtomically(dir.filePath("absent/file"), "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->step, PrivateFile::Step::createTemporary);
    EXPECT_EQ(failure->code, ENOENT);
}

}  // namespace
