// pfctl(8): "-f FILE", "-a ANCHOR -f FILE", "-E", "-a ANCHOR -F all" and
// "-a ANCHOR -s rules". Rules are checked line by line for a known keyword,
// so a file that would not load on the real system fails here too.
#include <sys/stat.h>

#include <sstream>

#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

// Checks the text one line at a time, counting lines from 1. A line passes when its first
// whitespace-separated word equals one of the keywords; blank lines and lines whose first word
// starts with '#' are skipped. Only the first word is looked at. The first failing line prints
// 'FILE:N: syntax error' and returns false, so later lines go unchecked.
bool check_rules(const std::string& file, const std::string& text) {
    static const char* keywords[] = {"set", "pass", "block", "anchor", "load", "table", "scrub", "nat", "rdr",
                                     "nat-anchor", "rdr-anchor", "dummynet-anchor", "dummynet", "antispoof"};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream ls(line);
        std::string first;
        // The extraction fails on an empty or all-blank line, so first is never empty when
        // first[0] is read.
        if (!(ls >> first) || first[0] == '#') continue;
        bool ok = false;
        // Whole-word, case-sensitive match: 'passin' or 'Pass' fails.
        for (const char* k : keywords) ok = ok || first == k;
        if (!ok) {
            err(file + ":" + std::to_string(number) + ": syntax error\n");
            return false;
        }
    }
    return true;
}

std::string anchor_path(const std::string& anchor) { return state_path("pf-anchors/" + anchor); }

}  // namespace

int tool_pfctl(const args_t& a) {
    locked_machine lm;
    machine& m = lm.m();
    if (a.size() == 2 && a[0] == "-f") {
        const auto text = read_file(a[1]);
        if (!text) {
            err("pfctl: " + a[1] + ": No such file or directory\n");
            return 1;
        }
        if (!check_rules(a[1], *text)) {
            err("pfctl: Syntax error in config file: pf rules not loaded\n");
            return 1;
        }
        // A plain -f load replaces the whole contents of one state file.
        write_file(state_path("pf-conf-loaded"), *text);
        return 0;
    }
    if (a.size() == 4 && a[0] == "-a" && a[2] == "-f") {
        const auto text = read_file(a[3]);
        if (!text) {
            err("pfctl: " + a[3] + ": No such file or directory\n");
            return 1;
        }
        // A failed anchor load prints only the line's message from check_rules, without the 'rules
        // not loaded' line.
        if (!check_rules(a[3], *text)) return 1;
        ::mkdir(state_path("pf-anchors").c_str(), 0755);
        write_file(anchor_path(a[1]), *text);
        return 0;
    }
    if (a.size() == 1 && a[0] == "-E") {
        if (m.pf_enabled) err("pfctl: pf already enabled\n");
        else err("pf enabled\n");
        m.pf_enabled = true;
        // Enabling goes ahead even when pf is already enabled. Each -E bumps the counter, so a
        // counter of 2 becomes 3 and prints 'Token : 1003'.
        ++m.pf_tokens;
        lm.save();
        out("Token : " + std::to_string(1000 + m.pf_tokens) + "\n");
        return 0;
    }
    if (a.size() == 4 && a[0] == "-a" && a[2] == "-F" && a[3] == "all") {
        ::mkdir(state_path("pf-anchors").c_str(), 0755);
        // Flushing leaves an empty anchor file, so a later -s rules prints nothing.
        write_file(anchor_path(a[1]), "");
        err("rules cleared\nnat cleared\n0 tables deleted.\n");
        return 0;
    }
    if (a.size() == 4 && a[0] == "-a" && a[2] == "-s" && a[3] == "rules") {
        out(read_file(anchor_path(a[1])).value_or(""));
        return 0;
    }
    err("usage: pfctl [-AdeghMmNnOPqRrvz] [-a anchor] [-F modifier] [-f file] [-s modifier]\n");
    return 64;
}

}  // namespace macsim
