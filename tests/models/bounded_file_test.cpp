// Whole-file reads that stop at their bound.
#include "Support/BoundedFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Outcome = BoundedFile::Read::Outcome;

// Checks BoundedFile::read against a table of paths, each with its expected outcome, byte count
// and whether an error text should be set. The paths are an empty file, one exactly at the bound,
// one a byte over, an endless device, a missing path and a folder. The plant helper writes files
// of a chosen size into a temporary folder before the loop reads them.
TEST(BoundedFile, ReadsUpToTheBoundAndNoFurther) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto plant = [&](const char* name, qint64 size) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'a'));
        return f.fileName();
    };
    ASSERT_TRUE(QDir().mkpath(dir.filePath("folder")));
    // The file named at holds exactly 200000 bytes and is read whole. The file named over holds
    // 200001 bytes and is refused with no bytes returned.
    constexpr qint64 bound = 200'000;  // more than one piece of the read
    struct Row {
        const char* name;
        QString path;
        Outcome outcome;
        qint64 size;
    } rows[] = {
        {"empty", plant("empty", 0), Outcome::read, 0},
        {"at the bound", plant("at", bound), Outcome::read, bound},
        {"one byte over", plant("over", bound + 1), Outcome::tooLarge, 0},
        {"a device that never ends", QStringLiteral("/dev/zero"), Outcome::tooLarge, 0},
        {"missing", dir.filePath("missing"), Outcome::missing, 0},
        {"a folder", dir.filePath("folder"), Outcome::failed, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BoundedFile::Read read = BoundedFile::read(row.path, bound);
        EXPECT_EQ(read.outcome, row.outcome);
        EXPECT_EQ(read.bytes.size(), row.size);
        // Only tooLarge and failed carry an error text; a missing file is a plain outcome with an
        // empty error.
        EXPECT_EQ(read.error.isEmpty(), row.outcome == Outcome::read || row.outcome == Outcome::missing)
            << read.error.toStdString();
    }
    // Called without a bound, read still stops on the endless device instead of reading forever.
    EXPECT_EQ(BoundedFile::read(QStringLiteral("/dev/zero")).outcome, Outcome::tooLarge);
}

}  // namespace
