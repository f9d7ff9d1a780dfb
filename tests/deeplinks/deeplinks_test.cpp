// Registration as the desktop's handler of the URL schemes, checked with the desktop's own
// tools (xdg-mime, desktop-file-validate) in temporary XDG folders.
#include "HangLimit.h"
#include "Services/DeepLinks/DeepLinkRegistrationService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

namespace D = DeepLinkRegistrationService;

// Returns an empty array when the file cannot be opened, so a missing mimeapps.list or entry
// compares as empty rather than stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, so a file can be placed where registration has not yet made
// any folder.
void writeAll(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // A fatal assertion in a void helper only returns from the helper, so the calling test goes on
    // and its own expectations still run.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Keeps its defaults, code -1 and empty output, when the tool did not finish within the hang
// limit, so an expected exit code of 0 then fails instead of the test hanging.
struct ToolRun {
    int code = -1;
    QString out;
};

// A desktop tool run against the temporary folders only.
ToolRun tool(const QString& program, const QStringList& args, const QTemporaryDir& dir,
             const QString& display = {}) {
    // Every XDG config and data variable points into the temporary folder, so the tools read only
    // what the service wrote there. The desktop-naming variables are removed so the tools find no
    // desktop environment to ask.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_CONFIG_DIRS", dir.filePath("etc-xdg"));
    env.insert("XDG_DATA_DIRS", dir.filePath("share"));
    env.remove("XDG_CURRENT_DESKTOP");
    env.remove("DESKTOP_SESSION");
    env.remove("KDE_FULL_SESSION");
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(kivtest::hangLimitMsecs)) return {};
    // Standard output and standard error are joined and trimmed, so the trailing line feed of an
    // xdg-mime answer does not spoil the comparison with a bare desktop file name.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed()};
}

// Each test gets a fresh temporary folder and an empty log. An empty logged list afterwards means
// registration reported no failure.
class DeepLinks : public ::testing::Test {
public:
    // The default program path has a space in it, so the written Exec line has to quote it.
    D::Locations locations(const QString& app = QStringLiteral("/opt/KIV Native/KIVNativeMac")) const {
        // The data and config homes passed to the service are the same folders that tool() hands
        // to the desktop tools as XDG_DATA_HOME and XDG_CONFIG_HOME.
        return {app, dir.filePath("data"), dir.filePath("config")};
    }
    QString entryPath() const { return dir.filePath("data/applications/app.kiv.vpn.native.desktop"); }
    QString listPath() const { return dir.filePath("config/mimeapps.list"); }

    QTemporaryDir dir;
    QStringList logged;
    D::Log log = [this](const QString& line) { logged.append(line); };
};

TEST_F(DeepLinks, TheDesktopNamesThisApplicationAsTheHandlerOfBothSchemes) {
    // Another application's defaults and groups stay as they were.
    writeAll(listPath(),
             "[Default Applications]\n"
             "text/html=firefox.desktop\n"
             "x-scheme-handler/kiv=old-kiv.desktop\n"
             "\n[Added Associations]\n"
             "image/png=viewer.desktop;\n");
    // The list already names old-kiv.desktop for the kiv scheme, and other entries sit around it;
    // registration must replace that one default and keep the rest.
    D::registerPreferredHandlers(locations(), log);
    EXPECT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();

    const ToolRun valid = tool("desktop-file-validate", {entryPath()}, dir);
    EXPECT_EQ(valid.code, 0) << valid.out.toStdString();
    for (const QString& scheme : {QStringLiteral("kiv"), QStringLiteral("tarnholm")}) {
        const ToolRun handler = tool("xdg-mime", {"query", "default", "x-scheme-handler/" + scheme}, dir);
        EXPECT_EQ(handler.code, 0);
        EXPECT_EQ(handler.out, "app.kiv.vpn.native.desktop") << scheme.toStdString();
    }
    const QByteArray list = readAll(listPath());
    EXPECT_TRUE(list.contains("text/html=firefox.desktop\n"));
    EXPECT_TRUE(list.contains("[Added Associations]\nimage/png=viewer.desktop;\n"));
    EXPECT_FALSE(list.contains("old-kiv"));
    // Counting the key shows the old default was replaced in place, not joined by a second line
    // for the same scheme.
    EXPECT_EQ(list.count("x-scheme-handler/kiv="), 1);

    // Registering again at every start changes nothing.
    D::registerPreferredHandlers(locations(), log);
    // A second run must leave the list byte for byte identical and log nothing.
    EXPECT_EQ(readAll(listPath()), list);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(DeepLinks, TheEntryStartsTheProgramWithTheURL) {
    // The path has a space, double quotes and a percent sign. Each quote is escaped for the Exec
    // rule to \" and the backslash is then escaped again for the string value, giving \\". The
    // 100% becomes 100%% because % starts a field code, and %u adds the URL argument.
    const QByteArray entry = D::desktopEntry(QStringLiteral("/opt/KIV \"Native\" 100%/KIVNativeMac"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/KIV \\\\\"Native\\\\\" 100%%/KIVNativeMac\" %u\n")) << entry.toStdString();
    EXPECT_TRUE(entry.contains("\nMimeType=x-scheme-handler/tarnholm;x-scheme-handler/kiv;\n"));
    // An empty path or a relative one yields no entry at all.
    EXPECT_TRUE(D::desktopEntry(QString()).isEmpty());
    EXPECT_TRUE(D::desktopEntry(QStringLiteral("relative/KIVNativeMac")).isEmpty());

    // desktop-file-validate must accept the escaped Exec line as written.
    writeAll(entryPath(), entry);
    const ToolRun valid = tool("desktop-file-validate", {entryPath()}, dir);
    EXPECT_EQ(valid.code, 0) << valid.out.toStdString();
}

// The desktop's own opener, with no desktop environment to ask, starts the registered
// program with the link: the program stands here for the application and writes down what
// it was given. Its path needs no quoting, so the entry names it bare (the opener would take
// quotes for part of the name).
TEST_F(DeepLinks, TheDesktopsOpenerHandsALinkToTheRegisteredProgram) {
    // The script writes its first argument, with no trailing line feed, into a file named after
    // itself plus ".seen" ($0 is the script's own path).
    const QString program = dir.filePath("bin/record-link");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("bin")));
    writeAll(program, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.seen\"\n");
    // Only the owner may read, write and execute the script, which is enough for the opener to
    // start it.
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    D::registerPreferredHandlers(locations(program), log);
    ASSERT_TRUE(logged.isEmpty()) << logged.join('\n').toStdString();
    // A path with no characters that need quoting appears bare, followed by %u.
    EXPECT_TRUE(readAll(entryPath()).contains("\nExec=" + program.toUtf8() + " %u\n"));

    // The query holds an ampersand and a percent-escape, so the byte comparison below shows the
    // opener passed the link unaltered.
    const QString link = QStringLiteral("kiv://auth/callback?state=s1&code=c%2B1");
    // The opener hands links to applications only in a graphical session; it never talks to
    // the display itself on this path, so a name that leads nowhere is enough.
    const ToolRun open = tool("xdg-open", {link}, dir, QStringLiteral(":9999"));
    EXPECT_EQ(open.code, 0) << open.out.toStdString();
    EXPECT_EQ(readAll(program + ".seen"), link.toUtf8());
}

// Each row prepares one kind of failure and names a piece of the expected logged reason.
// Registration must log one line per scheme and return normally.
TEST_F(DeepLinks, FailuresAreLoggedOncePerSchemeAndTheApplicationGoesOn) {
    struct Row {
        const char* name;
        std::function<D::Locations(DeepLinks&)> setup;
        const char* reason;  // part of the logged reason
    } rows[] = {
        {"unknown program path", [](DeepLinks& t) { return t.locations(QString()); }, "path is not known"},
        {"applications folder is a file",
         [](DeepLinks& t) {
             // A plain file stands where the applications folder belongs, so the desktop entry
             // cannot be written.
             writeAll(t.dir.filePath("data/applications"), "not a folder");
             return t.locations();
         },
         "applications"},
        {"mimeapps.list cannot be replaced",
         [](DeepLinks& t) {
             // A folder takes the list's place. This row's reason is empty, so only the message
             // prefix is checked.
             QDir().mkpath(t.listPath());  // a folder where the file belongs
             return t.locations();
         },
         ""},
        // Read only in part, it would be rewritten without the user's other entries.
        {"mimeapps.list too large to read whole",
         [](DeepLinks& t) {
             // setup runs twice per row, at the registration and again to read the path. After the
             // folder is cleared the size is 0, so the 16 MiB list is written only on the first
             // call.
             if (QFileInfo(t.listPath()).size() == 0) {
                 // The header "[Default Applications]\n" is 23 bytes; with 16 * 1024 * 1024 filler
                 // bytes the list is 16777239 bytes long, the figure checked after the loop.
                 writeAll(t.listPath(), "[Default Applications]\n" + QByteArray(16 * 1024 * 1024, '#'));
             }
             return t.locations();
         },
         "File too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // removeRecursively deletes the temporary folder itself, so it is made again before each
        // row.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        logged.clear();
        D::registerPreferredHandlers(row.setup(*this), log);
        // Exactly two lines are expected, tarnholm first and kiv second; any more would mean a
        // scheme was logged twice.
        ASSERT_EQ(logged.size(), 2);
        // For the first row the program path is empty, so the expected prefix reads "... handler
        // at : ".
        const QString at = row.setup(*this).applicationPath;
        EXPECT_TRUE(logged[0].startsWith("KIV failed to register tarnholm deep link handler at " + at + ": "))
            << logged[0].toStdString();
        EXPECT_TRUE(logged[1].startsWith("KIV failed to register kiv deep link handler at " + at + ": "));
        EXPECT_TRUE(logged[0].contains(QLatin1String(row.reason))) << logged[0].toStdString();
    }
    // After the loop the last row's list is still on disk; its unchanged size shows registration
    // did not truncate or rewrite a list it could not read whole.
    EXPECT_EQ(QFileInfo(listPath()).size(), 16 * 1024 * 1024 + 23);  // the last row's list, untouched
}

// withDefaultHandler edits the bytes of a list without touching the disk. The rows cover an empty
// list (the group is created), a list with only another group (a blank line and a new group are
// appended), and an existing group (the key goes at the group's end, before its blank line). They
// also cover keys written with spaces around '=' being dropped only inside [Default Applications],
// and a missing final line feed being added before the new line.
TEST(MimeAppsList, DefaultHandlerEdits) {
    struct Row {
        const char* name;
        QByteArray before;
        QByteArray after;
    } rows[] = {
        {"empty", "", "[Default Applications]\nx-scheme-handler/kiv=app.kiv.vpn.native.desktop\n"},
        {"other group only", "[Added Associations]\na=b;\n",
         "[Added Associations]\na=b;\n\n[Default Applications]\nx-scheme-handler/kiv=app.kiv.vpn.native.desktop\n"},
        {"group with blank line after", "[Default Applications]\na=b\n\n[X]\nc=d\n",
         "[Default Applications]\na=b\nx-scheme-handler/kiv=app.kiv.vpn.native.desktop\n\n[X]\nc=d\n"},
        {"replaced, duplicates dropped, other groups untouched",
         "[Default Applications]\nx-scheme-handler/kiv=a.desktop\nx-scheme-handler/kiv = b.desktop\n[X]\n"
         "x-scheme-handler/kiv=c.desktop\n",
         "[Default Applications]\nx-scheme-handler/kiv=app.kiv.vpn.native.desktop\n\n[X]\n"
         "x-scheme-handler/kiv=c.desktop\n"},
        {"no final line feed", "[Default Applications]\na=b", 
         "[Default Applications]\na=b\nx-scheme-handler/kiv=app.kiv.vpn.native.desktop\n"},
    };
    for (const Row& row : rows) {
        // On a mismatch the row name is printed, because a plain loop has no SCOPED_TRACE.
        EXPECT_EQ(D::withDefaultHandler(row.before, QStringLiteral("kiv")), row.after) << row.name;
    }
}

}  // namespace
