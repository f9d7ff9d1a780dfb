// The simulated launchctl, osascript, codesign and awg, each on a private machine state.
#include "E2eSupport.h"
#include "PollUntil.h"

#include "Services/Installer/KIVHelperInstaller.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using e2e::run;
using e2e::slurp;
using e2e::spit;

namespace {

// Each test gets a temporary folder with a private state folder under it, passed to every tool it
// runs, so service records, the call log and knobs never cross between tests; labels a test
// bootstraps go into started so TearDown can boot them out.
class SimulatedToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Services started through launchctl are orphans; they come here to be reaped.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The state folder exists before any tool runs, because every tool call is handed this
        // path as its machine state.
        state = (dir.path() / "state").string();
        fs::create_directories(state);
    }
    void TearDown() override {
        // Boots out whatever a test left loaded so its service process does not outlive the test;
        // tests that boot out on their own clear started so this is not repeated.
        for (const auto& label : started) tool("launchctl", {"bootout", "system/" + label});
        // Reaps without blocking every exited child, including service processes reparented here
        // by the subreaper; the loop ends on 0 (only live children) or -1 (no children).
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // Runs the simulation binary with the tool's name as its first argument, in the temporary
    // folder and on the private state: tool("launchctl", {"bootout", "system/x"}) runs MACSIM_BIN
    // launchctl bootout system/x.
    e2e::Outcome tool(const std::string& name, const std::vector<std::string>& args) {
        std::vector<std::string> argv{MACSIM_BIN, name};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, dir.path(), state);
    }

    // Writes one file under state/knobs; the tests below use these files (osascript.error,
    // osascript.cancel, codesign.fail) to change a tool's answer.
    void knob(const std::string& name, const std::string& text) {
        fs::create_directories(fs::path(state) / "knobs");
        spit(fs::path(state) / "knobs" / name, text);
    }

    e2e::TempDir dir;
    std::string state;
    std::vector<std::string> started;
};

// The process state letter sits two characters after the last ')' because the command name in
// parentheses may itself hold spaces or parentheses; no ')' means false, and a zombie ('Z' or dead
// 'X') counts as not alive.
bool alive(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The pids a service wrote, one per start.
std::vector<pid_t> starts(const fs::path& file) {
    // Reads whitespace-separated pids until the first thing that is not a number.
    std::istringstream in(slurp(file));
    std::vector<pid_t> pids;
    pid_t pid;
    while (in >> pid) pids.push_back(pid);
    return pids;
}

// Builds a property list with RunAtLoad and KeepAlive false, so a bootstrapped service starts only
// on kickstart; label, arguments and path are inserted verbatim, so callers escape XML themselves.
std::string plist(const std::string& label, const std::vector<std::string>& program, const std::string& stderrPath) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                    "\t<key>Label</key>\n\t<string>" + label + "</string>\n"
                    "\t<key>ProgramArguments</key>\n\t<array>\n";
    for (const auto& a : program) x += "\t\t<string>" + a + "</string>\n";
    x += "\t</array>\n\t<key>RunAtLoad</key>\n\t<false/>\n\t<key>KeepAlive</key>\n\t<false/>\n"
         "\t<key>StandardErrorPath</key>\n\t<string>" + stderrPath + "</string>\n</dict>\n</plist>\n";
    return x;
}

// Labels that are not loaded, a label with path parts and a missing property list must give these
// exit codes and error texts; then a second bootstrap of a loaded label must answer 5.
TEST_F(SimulatedToolTest, LaunchctlAnswersUnknownLabelsAndRepeatedBootstrapsAsTheRealTool) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"kickstart", "-k", "system/app.kiv.vpn.helper"}, 113,
         "Could not find service \"app.kiv.vpn.helper\" in domain for system\n"},
        {{"kickstart", "system/app.kiv.vpn.helper"}, 113,
         "Could not find service \"app.kiv.vpn.helper\" in domain for system\n"},
        {{"bootout", "system/app.kiv.vpn.helper"}, 3, "Boot-out failed: 3: No such process\n"},
        {{"bootout", "system/../../etc"}, 3, "Boot-out failed: 3: No such process\n"},
        {{"bootstrap", "system", (dir.path() / "missing.plist").string()}, 2,
         "Bootstrap failed: 2: No such file or directory\n"},
    };
    // Failures are tagged with the first and last argument to tell the cases apart.
    for (const auto& c : cases) {
        const auto r = tool("launchctl", c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(r.err, c.message) << c.args[0] << " " << c.args.back();
    }

    const auto path = (dir.path() / "svc.plist").string();
    spit(path, plist("test.svc", {"/bin/sleep", "600"}, "/dev/null"));
    EXPECT_EQ(tool("launchctl", {"bootstrap", "system", path}).code, 0);
    // Recorded right after the bootstrap succeeds so TearDown boots it out even if a later
    // expectation fails.
    started.push_back("test.svc");
    const auto again = tool("launchctl", {"bootstrap", "system", path});
    EXPECT_EQ(again.code, 5);
    EXPECT_EQ(again.err, "Bootstrap failed: 5: Input/output error\n");

    // Every call reached the call log.
    const std::string calls = slurp(fs::path(state) / "calls.jsonl");
    // The call log holds one JSON object per call, with the tool's name and its argv.
    EXPECT_NE(calls.find("{\"tool\":\"launchctl\",\"argv\":[\"bootstrap\",\"system\","), std::string::npos);
    EXPECT_NE(calls.find("\"kickstart\",\"-k\",\"system/app.kiv.vpn.helper\""), std::string::npos);
}

TEST_F(SimulatedToolTest, LaunchctlKickstartRestartsTheProgramDetachedAndBootoutStopsIt) {
    const auto pids = dir.path() / "starts";
    const auto errLog = dir.path() / "service.log";
    const auto path = (dir.path() / "svc.plist").string();
    // The program ignores SIGTERM, so a restart needs the SIGKILL that follows it; the
    // property list's text is escaped as XML.
    spit(path, plist("test.stubborn",
                     {"/bin/bash", "-c",
                      "trap '' TERM; echo $$ &gt;&gt; " + pids.string() +
                          "; echo \"started &amp; running\" &gt;&amp;2; exec 1&gt;&amp;-; while :; do sleep 0.05; done"},
                     errLog.string()));
    ASSERT_EQ(tool("launchctl", {"bootstrap", "system", path}).code, 0);
    started.push_back("test.stubborn");
    EXPECT_TRUE(starts(pids).empty());  // no RunAtLoad

    ASSERT_EQ(tool("launchctl", {"kickstart", "-k", "system/test.stubborn"}).code, 0);
    ASSERT_TRUE(pollUntil([&] { return starts(pids).size() == 1; }));
    const pid_t first = starts(pids)[0];
    EXPECT_TRUE(alive(first));
    // Its own session, standard error appended to the property list's file.
    const std::string stat = slurp("/proc/" + std::to_string(first) + "/stat");
    // After the last ')' the fields are state, parent pid, process group and session; a session id
    // equal to the pid means the service leads a session of its own.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string st, ppid, pgrp, session;
    fields >> st >> ppid >> pgrp >> session;
    EXPECT_EQ(session, std::to_string(first));
    // The file must hold the decoded text, showing that the property list's &amp; and &gt; were
    // read as XML.
    ASSERT_TRUE(pollUntil([&] { return slurp(errLog) == "started & running\n"; })) << slurp(errLog);

    // Without -k a running service is left alone.
    EXPECT_EQ(tool("launchctl", {"kickstart", "system/test.stubborn"}).code, 0);
    EXPECT_EQ(starts(pids).size(), 1u);

    ASSERT_EQ(tool("launchctl", {"kickstart", "-k", "system/test.stubborn"}).code, 0);
    // The first process ignores SIGTERM, so being gone (or a zombie) when the call returns shows
    // the SIGKILL was sent before kickstart answered.
    EXPECT_FALSE(alive(first));
    ASSERT_TRUE(pollUntil([&] { return starts(pids).size() == 2; }));
    const pid_t second = starts(pids)[1];
    EXPECT_NE(second, first);
    EXPECT_TRUE(alive(second));

    EXPECT_EQ(tool("launchctl", {"bootout", "system/test.stubborn"}).code, 0);
    // Already booted out, so TearDown must not try again.
    started.clear();
    EXPECT_FALSE(alive(second));
    // After bootout the label is unknown again and answers 113, like a never-loaded label.
    EXPECT_EQ(tool("launchctl", {"kickstart", "-k", "system/test.stubborn"}).code, 113);
}

TEST_F(SimulatedToolTest, LaunchctlLeavesAProcessThatIsNoLongerItsOwnAlone) {
    const auto path = (dir.path() / "svc.plist").string();
    spit(path, plist("test.reused", {"/bin/sleep", "600"}, "/dev/null"));
    ASSERT_EQ(tool("launchctl", {"bootstrap", "system", path}).code, 0);
    started.push_back("test.reused");
    ASSERT_EQ(tool("launchctl", {"kickstart", "-k", "system/test.reused"}).code, 0);
    // The record now names another process (as after pid reuse): the start time differs.
    const fs::path record = fs::path(state) / "launchd" / "test.reused";
    std::string text = slurp(record);
    const pid_t recorded = std::stoi(text.substr(0, text.find(' ')));
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        ::pause();
        ::_exit(0);
    }
    // Replaces the record's first line with the stranger's pid and a start time of 1, keeping
    // everything from the first newline on, so the start time no longer matches the process.
    spit(record, std::to_string(stranger) + " 1" + text.substr(text.find('\n')));
    EXPECT_EQ(tool("launchctl", {"bootout", "system/test.reused"}).code, 0);
    started.clear();
    // The stranger survives because its start time differs from the record; the real service is
    // killed by hand afterwards and reaped in TearDown.
    EXPECT_TRUE(alive(stranger));
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    ::kill(recorded, SIGKILL);
}

TEST_F(SimulatedToolTest, OsascriptRunsTheInstallersTextForAFolderWithQuotesInItsName) {
    // A folder name with single and double quotes, a backslash, a dollar sign and backticks, all
    // of which must reach the script unchanged.
    const fs::path folder = dir.path() / "O'Brien \"Tools\" \\ $HOME `x`";
    fs::create_directories(folder);
    const fs::path script = folder / "install-kiv-vpn-helper.sh";
    const fs::path seen = dir.path() / "seen";
    spit(script, "printf '%s\\n' \"$@\" > '" + seen.string() + "'\necho \"installed as $(id -u)\"\n");

    KIVAppLocations locations;
    locations.installLog = QString::fromStdString((dir.path() / "install.log").string());
    locations.home = QString::fromStdString((dir.path() / "home 'q'").string());
    locations.userName = QStringLiteral("tester");
    // adminInstallSource builds the scripting text; osascript must accept it and run the script
    // with the folder, the configuration path under the home folder and the user name as
    // arguments.
    const QString source = KIVHelperInstaller(locations).adminInstallSource(QString::fromStdString(script.string()));

    const auto r = tool("osascript", {"-e", source.toStdString()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(seen), folder.string() + "\n" + (dir.path() / "home 'q'/.kiv/kiv.conf").string() + "\ntester\n");
    // The script's standard output lands in the install log and shows it ran as uid 0.
    EXPECT_EQ(slurp(dir.path() / "install.log"), "installed as 0\n");
    EXPECT_EQ(r.out, "\n");  // the output went to the log
}

TEST_F(SimulatedToolTest, OsascriptRefusesAnyOtherFormAndRunsNothing) {
    const fs::path marker = dir.path() / "ran";
    const std::string touch = "touch " + marker.string();
    // Each form breaks one rule: no administrator privileges, a second -e, embedded quotes, an
    // escaped newline, an escaped closing quote, or a missing -e.
    const std::vector<std::vector<std::string>> refused{
        {"-e", "do shell script \"" + touch + "\""},
        {"-e", "do shell script \"" + touch + "\" with administrator privileges", "-e", "beep"},
        {"-e", "do shell script \"" + touch + " \"x\"\" with administrator privileges"},
        {"-e", "do shell script \"" + touch + " \\n\" with administrator privileges"},
        {"-e", "do shell script \"" + touch + "\\\" with administrator privileges"},
        {"do shell script \"" + touch + "\" with administrator privileges"},
    };
    for (const auto& args : refused) {
        const auto r = tool("osascript", args);
        EXPECT_EQ(r.code, 1) << args.back();
        EXPECT_FALSE(r.err.empty());
    }
    // The marker is absent, so none of the refused forms ran its command.
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SimulatedToolTest, OsascriptFailuresReachTheInstallerAsCancelOrFailure) {
    // The installer runs the scripting host by the name "osascript".
    const fs::path osascript = dir.path() / "osascript";
    // The installer starts whatever path locations.osascript names, so a link under that name
    // points at the simulation binary; MACSIM_STATE gives that run the private state.
    fs::create_symlink(MACSIM_BIN, osascript);
    ::setenv("MACSIM_STATE", state.c_str(), 1);
    const fs::path resources = dir.path() / "Resources";
    fs::create_directories(resources);
    spit(resources / "install-kiv-vpn-helper.sh", "echo \"no space left\" >&2\nexit 3\n");

    KIVAppLocations locations;
    locations.osascript = QString::fromStdString(osascript.string());
    locations.bundleResources = QString::fromStdString(resources.string());
    locations.installLog = QString::fromStdString((dir.path() / "install.log").string());
    locations.home = QString::fromStdString(dir.path().string());
    locations.userName = QStringLiteral("tester");

    // The script's own failure: its output went to the log, so the host names only the status.
    try {
        // The script exits 3: the installer throws installFailed, with a payload ending in the
        // host's status message for code 3.
        KIVHelperInstaller(locations).installWithAdminPrivileges();
        ADD_FAILURE() << "a failed script passed";
    } catch (const KIVHelperInstallError& e) {
        EXPECT_EQ(e.errorCase(), KIVHelperInstallError::Case::installFailed);
        EXPECT_TRUE(e.payload().endsWith("execution error: The command exited with a non-zero status. (3)"))
            << e.payload().toStdString();
    }
    // The script's standard error went to the install log, not into the error.
    EXPECT_EQ(slurp(dir.path() / "install.log"), "no space left\n");

    // With this knob osascript reports the knob's text as its execution error.
    knob("osascript.error", "Нет доступа.\n");
    try {
        KIVHelperInstaller(locations).installWithAdminPrivileges();
        ADD_FAILURE() << "the error knob passed";
    } catch (const KIVHelperInstallError& e) {
        EXPECT_EQ(e.errorCase(), KIVHelperInstallError::Case::installFailed);
        EXPECT_TRUE(e.payload().endsWith("execution error: Нет доступа.")) << e.payload().toStdString();
    }

    // The cancel knob is added while the error knob still exists, and the answer is the cancel, so
    // cancel wins.
    knob("osascript.cancel", "");
    // Run directly, the host prints the -128 cancel message and exits 1; the installer turns this
    // into the cancelled case.
    const auto r = tool("osascript", {"-e", KIVHelperInstaller(locations).adminInstallSource("/x/install-kiv-vpn-helper.sh").toStdString()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("execution error: User canceled. (-128)\n"), std::string::npos) << r.err;
    try {
        KIVHelperInstaller(locations).installWithAdminPrivileges();
        ADD_FAILURE() << "a cancelled prompt passed";
    } catch (const KIVHelperInstallError& e) {
        EXPECT_EQ(e.errorCase(), KIVHelperInstallError::Case::cancelled);
    }
    ::unsetenv("MACSIM_STATE");
}

// Only a regular, executable, root-owned file that neither group nor others can write passes;
// links, folders and missing paths fail with 1.
TEST_F(SimulatedToolTest, CodesignPassesOnlyARootOwnedExecutableNoOneElseCanWrite) {
    const fs::path good = dir.path() / "good";
    spit(good, "#!/bin/sh\n");
    ::chmod(good.c_str(), 0755);
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        int code;
    };
    auto file = [&](const std::string& name, mode_t mode, uid_t owner) {
        const fs::path p = dir.path() / name;
        spit(p, "x");
        ::chmod(p.c_str(), mode);
        // Changing the owner needs root; if it fails the case is reported instead of silently
        // testing the wrong owner.
        if (::chown(p.c_str(), owner, 0) != 0) ADD_FAILURE() << "chown " << name;
        return p;
    };
    const std::vector<Case> cases{
        {"root 0755", [&] { return good; }, 0},
        {"root 0700", [&] { return file("private", 0700, 0); }, 0},
        {"group-writable", [&] { return file("gw", 0775, 0); }, 1},
        {"world-writable", [&] { return file("ww", 0757, 0); }, 1},
        {"not root's", [&] { return file("nobody", 0755, 65534); }, 1},
        {"not executable", [&] { return file("plain", 0644, 0); }, 1},
        {"a link", [&] {
             fs::create_symlink(good, dir.path() / "link");
             return dir.path() / "link";
         }, 1},
        {"a folder", [&] {
             fs::create_directory(dir.path() / "folder");
             return dir.path() / "folder";
         }, 1},
        {"missing", [&] { return dir.path() / "missing"; }, 1},
    };
    for (const auto& c : cases) {
        const auto r = tool("codesign", {"--verify", "--strict", "--verbose=2", c.make().string()});
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
    }
    // Any other argument form is refused with 2, even for the good file.
    EXPECT_EQ(tool("codesign", {"--verify", good.string()}).code, 2);

    // With the codesign.fail knob set, verifying the good file fails with 1.
    knob("codesign.fail", "1 --verify\n");
    EXPECT_EQ(tool("codesign", {"--verify", "--strict", "--verbose=2", good.string()}).code, 1);
}

// awg answers --version with exit 0 and text that contains "awg", answers show with exit 1, and
// logs both calls in the call log.
TEST_F(SimulatedToolTest, AwgStandInAnswersItsVersionAndLogsCalls) {
    const auto version = run({AWG_BIN, "--version"}, dir.path(), state);
    EXPECT_EQ(version.code, 0);
    EXPECT_NE(version.out.find("awg"), std::string::npos);
    EXPECT_EQ(run({AWG_BIN, "show"}, dir.path(), state).code, 1);
    const std::string calls = slurp(fs::path(state) / "calls.jsonl");
    EXPECT_NE(calls.find("{\"tool\":\"awg\",\"argv\":[\"--version\"]"), std::string::npos) << calls;
    EXPECT_NE(calls.find("{\"tool\":\"awg\",\"argv\":[\"show\"]"), std::string::npos) << calls;
}

}  // namespace
