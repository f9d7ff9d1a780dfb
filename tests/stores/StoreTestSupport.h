#pragma once

// Small helpers shared by the store tests: a private folder per test and file inspection.

#include "QtPrinters.h"
#include "Services/Storage/AppSensitiveFileStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>


namespace storetest {

// The keychain service the application keeps its secrets under.
inline const QString kNative = QStringLiteral("app.kiv.vpn.native.sensitive-storage");

inline std::optional<QByteArray> readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// Permission bits of `path` (not following a link), or -1 when it does not exist.
inline int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

// Names in a folder, hidden ones included.
inline QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A fresh temporary folder holding a store folder that does not exist yet.
class TempStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp_.isValid()); }
    QString root() const { return temp_.path(); }
    QString storeFolder() const { return temp_.path() + QStringLiteral("/KIV Native/Sensitive Store"); }
    AppSensitiveFileStore makeStore(AppSensitiveFileStore::FaultHook fault = {}) const {
        return AppSensitiveFileStore(KIVAppLocations{.applicationSupport = temp_.path()}, std::move(fault));
    }

private:
    QTemporaryDir temp_;
};

}  // namespace storetest
