// scutil(8) reading a command script from standard input: open, close,
// d.init, d.add KEY [*] VALUES, set KEY, remove KEY, show KEY. Entries live
// in <state>/dynstore, one file per key in scutil's "show" format.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "machine.h"
#include "tools.h"

namespace macsim {

namespace {

struct value {
    bool array = false;
    std::vector<std::string> items;
};

// Splits on spaces and tabs. A double quote starts a token that runs to the next quote, with the
// quotes dropped and no escapes. An unclosed quote takes the rest of the line, and "" gives an
// empty token.
std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string tok;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') tok += line[i++];
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') tok += line[i++];
        }
        out.push_back(tok);
    }
    return out;
}

std::string key_file(const std::string& key) {
    std::string name;
    // Maps each '/' to '%' so that a key with slashes names one flat file.
    for (const char c : key) name += (c == '/') ? '%' : c;
    return state_path("dynstore/" + name);
}

// Keys come out sorted by the map. Array items are numbered from 0, and a scalar shows its first
// item or nothing.
std::string show(const std::map<std::string, value>& dict) {
    std::string s = "<dictionary> {\n";
    for (const auto& [k, v] : dict) {
        if (v.array) {
            s += "  " + k + " : <array> {\n";
            for (std::size_t i = 0; i < v.items.size(); ++i) s += "    " + std::to_string(i) + " : " + v.items[i] + "\n";
            s += "  }\n";
        } else {
            s += "  " + k + " : " + (v.items.empty() ? "" : v.items[0]) + "\n";
        }
    }
    return s + "}\n";
}

}  // namespace

int tool_scutil(const args_t& args, const std::string& input) {
    if (!args.empty()) {
        err("scutil: only the command script on standard input is simulated\n");
        return 64;
    }
    locked_machine lm;  // the dynamic store changes under the machine lock
    ::mkdir(state_path("dynstore").c_str(), 0755);
    // The dictionary lives for this call only: d.init empties it and d.add replaces a key's entry.
    // set writes a snapshot, so later d.add lines reach a file only through another set.
    std::map<std::string, value> dict;
    std::istringstream in(input);
    std::string line;
    while (std::getline(in, line)) {
        const auto t = tokens(line);
        if (t.empty()) continue;
        const std::string& cmd = t[0];
        if (cmd == "open" || cmd == "close" || cmd == "quit") continue;
        if (cmd == "d.init") {
            dict.clear();
        } else if (cmd == "d.add" && t.size() >= 2) {
            value v;
            std::size_t first = 2;
            if (t.size() > 2 && t[2] == "*") {
                v.array = true;
                first = 3;
            }
            // 'd.add KEY' stores an empty scalar, and 'd.add KEY *' stores an empty array.
            v.items.assign(t.begin() + static_cast<long>(std::min(first, t.size())), t.end());
            dict[t[1]] = v;
        } else if (cmd == "set" && t.size() == 2) {
            write_file(key_file(t[1]), show(dict));
        } else if (cmd == "remove" && t.size() == 2) {
            ::unlink(key_file(t[1]).c_str());
        } else if (cmd == "show" && t.size() == 2) {
            const auto text = read_file(key_file(t[1]));
            // A missing key prints '  No such key'.
            out(text ? *text : "  No such key\n");
        } else {
            // Unknown commands and wrong argument counts are printed and skipped; the exit code is
            // 0 regardless.
            out("Unrecognized command: " + cmd + "\n");
        }
    }
    return 0;
}

}  // namespace macsim
