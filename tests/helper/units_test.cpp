// The daemon's pieces in-process: text rules, request line, errors, tool
// outcome texts, endpoint split, configuration reader, UAPI statistics,
// split routes and the kill-switch files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "checks.h"
#include "config.h"
#include "errors.h"
#include "killswitch.h"
#include "lock.h"
#include "log.h"
#include "request.h"
#include "routes.h"
#include "runner.h"
#include "sim_root.h"
#include "state_files.h"
#include "text.h"
#include "uapi.h"

using namespace kiv;

// Each string around the words starts and ends with multibyte spaces, so trimming and splitting
// must treat non-ASCII white space as separators, not only ASCII blanks. The validity checks
// reject an overlong encoding and a surrogate, and accept Cyrillic text. The lossy conversion
// replaces the single invalid 0xFF byte with the three bytes EF BF BD and keeps the letters around
// it.
TEST(HelperText, TrimAndSplitUseUnicodeWhiteSpace) {
    EXPECT_EQ(trimmed("\xE2\x80\x83 status\t\xC2\xA0"), "status");  // em space, no-break space
    EXPECT_EQ(split_ws(" up \xE3\x80\x80owner_pid=5  x "), (std::vector<std::string>{"up", "owner_pid=5", "x"}));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(is_valid_utf8("Другой"));
    EXPECT_EQ(utf8_lossy("a\xFFz"), "a\xEF\xBF\xBDz");
}

// The limit is 256 bytes and it is inclusive: exactly 256 ASCII bytes come back unchanged, with no
// cut marker.
TEST(HelperLog, QuotesAreCutAtACharacterBoundary) {
    EXPECT_EQ(log_quote("short"), "short");
    EXPECT_EQ(log_quote(std::string(256, 'a')), std::string(256, 'a'));
    // Three-byte characters: 85 of them fit in 256 bytes, the 86th would be split.
    std::string euros;
    // This builds 300 bytes: 100 copies of a three-byte character. A cut at byte 256 would split
    // the 86th character, so the quote stops at 85 × 3 = 255 bytes. The marker then reports the
    // full original length of 300, not the length kept.
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
    const std::string quoted = log_quote(euros);
    EXPECT_EQ(quoted, euros.substr(0, 255) + " ... [cut, 300 bytes]");
    EXPECT_TRUE(is_valid_utf8(quoted));
}

// Each row is a request line paired with the owner PID the parser should report, or none. Together
// the rows pin down the token rules checked below.
TEST(HelperRequest, OwnerTokenRules) {
    struct row {
        std::string line;
        std::optional<std::uint32_t> owner;
    };
    const std::vector<row> rows = {
        {"up owner_pid=321", 321},
        {"up owner_pid=abc owner-pid=321", 321},
        {"up owner_pid=+321", 321},
        {"up owner_pid=1", std::nullopt},
        {"up owner_pid=0 owner_pid=2", 2},
        {"up owner_pid=4294967296", std::nullopt},
        {"up owner_pid=4294967295", 4294967295u},
        {"up owner_pid=", std::nullopt},
        {"up owner_pid=-5", std::nullopt},
        {"up OWNER_PID=7", std::nullopt},
        {"owner_pid=9", std::nullopt},  // the command word is never a token
    };
    // The rows show how tokens are scanned. A malformed or rejected token does not stop the scan;
    // a later valid one is used, as in "abc" then the hyphen spelling, or 0 then 2. Both the
    // underscore and hyphen spellings count, and a leading '+' is accepted. The value 1 is
    // rejected, as are empty, negative and uppercase-key forms. 4294967295 is the largest accepted
    // value; one more gives none.
    for (const auto& r : rows) {
        const auto req = parse_request_line(r.line);
        ASSERT_TRUE(req) << r.line;
        EXPECT_EQ(req->owner_pid, r.owner) << r.line;
    }
    // A line of nothing but white space yields no request at all. Any other line yields a request.
    EXPECT_FALSE(parse_request_line(" \t\r\n"));
    // The command is the first word. The stored line is the input with its surrounding white space
    // and the newline trimmed.
    EXPECT_EQ(parse_request_line("  down now please \n")->command, "down");
    EXPECT_EQ(parse_request_line("  down now please \n")->line, "down now please");
}

TEST(HelperErrors, DisplayTexts) {
    // An I/O error built from errno 2 shows the system's message followed by the raw code in
    // parentheses. The other kinds only add a fixed prefix to the given text.
    EXPECT_EQ(HelperError::io_errno(2).display(), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(HelperError::config("x").display(), "Config parse error: x");
    EXPECT_EQ(HelperError::spawn("x").display(), "Process spawn error: x");
    EXPECT_EQ(HelperError::timeout("x").display(), "Timeout: x");
    EXPECT_EQ(HelperError::uapi("x").display(), "UAPI error: x");
    EXPECT_EQ(HelperError::network("operation already in progress").display(),
              "Network error: operation already in progress");
}

TEST(HelperRunner, OutcomeTexts) {
    kivtest::sim_root root;  // sets MACSIM_STATE for the tools
    const auto p = root.paths();
    // Outcomes are rendered as text. A normal exit is Ok(Some(code)); a child killed by a signal
    // is Ok(None); a program that cannot be started is an Err carrying the OS error. Deleting a
    // host route the simulated table lacks exits with 1.
    EXPECT_EQ(run_outcome_text(run_quiet({p.route, {"-n", "get", "default"}})), "Ok(Some(0))");
    EXPECT_EQ(run_outcome_text(run_quiet({p.route, {"-q", "-n", "delete", "-host", "10.1.1.1"}})), "Ok(Some(1))");
    EXPECT_EQ(run_outcome_text(run_quiet({"/bin/sh", {"-c", "kill -9 $$"}})), "Ok(None)");
    EXPECT_EQ(run_outcome_text(run_quiet({root.dir() + "/bin/nope", {}})),
              "Err(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
    // Captured output keeps the tool's exact spacing and newlines, so the search includes the
    // leading blanks.
    const auto cap = run_capture({p.route, {"-n", "get", "default"}});
    EXPECT_NE(cap.out.find("    gateway: 192.168.1.1\n  interface: en0\n"), std::string::npos) << cap.out;
    // Input reaches the tool whole.
    EXPECT_TRUE(run_with_input({p.scutil, {}}, "open\nclose\n").success());
    // The simulated tools record each call, including the standard input they received. The last
    // scutil call therefore shows the full text given to run_with_input.
    EXPECT_EQ(root.calls_of("scutil").back().stdin_text, "open\nclose\n");
}

TEST(HelperState, EndpointSplitAndStateReaders) {
    struct row {
        std::string text, host;
        std::optional<std::string> port;
    };
    // The rows define the split. The host is the text before the first colon, or the whole text
    // when that would be empty. The port is the text after the last colon, trimmed, and it is
    // absent when nothing but blanks follows.
    for (const auto& r : std::vector<row>{{"10.0.0.1:51820", "10.0.0.1", "51820"},
                                          {"10.0.0.1", "10.0.0.1", std::nullopt},
                                          {"10.0.0.1:", "10.0.0.1", std::nullopt},
                                          {"10.0.0.1:  ", "10.0.0.1", std::nullopt},
                                          {"10.0.0.1: 51820 ", "10.0.0.1", "51820"},
                                          {":51820", ":51820", "51820"},
                                          {"a:b:c", "a", "c"}}) {
        EXPECT_EQ(endpoint_host(r.text), r.host) << r.text;
        EXPECT_EQ(endpoint_port(r.text), r.port) << r.text;
    }
    kivtest::sim_root root;
    const auto p = root.paths();
    root.write("state/utun.name", "utun7\n");
    // The interface name is read with its trailing newline trimmed. A file of only blank lines
    // counts as no interface.
    EXPECT_EQ(read_tunnel_iface(p), "utun7");
    root.write("state/utun.name", "  \n\n");
    EXPECT_EQ(read_tunnel_iface(p), std::nullopt);
    // A trailing 0xFF byte makes the endpoint file invalid UTF-8. The reader then returns no
    // endpoint rather than a lossy one.
    root.write("state/endpoint.txt", "1.2.3.4:5\xFF");
    EXPECT_EQ(read_tunnel_endpoint(p), std::nullopt);

    // Whole-file reads stop at their bound: a file just over it, or one that never ends, is
    // not read.
    root.write("state/utun.name", std::string(kMaxStateFileBytes, 'a'));
    // A file of exactly kMaxStateFileBytes is read whole, so the bound is inclusive. One byte more
    // makes the read fail.
    EXPECT_EQ(read_file_bytes(p.state_file("utun.name")).value_or("").size(), kMaxStateFileBytes);
    root.write("state/utun.name", std::string(kMaxStateFileBytes + 1, 'a'));
    EXPECT_EQ(read_tunnel_iface(p), std::nullopt);
    // errno is cleared first, so the EFBIG checked below can only come from the read of the
    // endless /dev/zero.
    errno = 0;
    EXPECT_EQ(read_file_bytes("/dev/zero"), std::nullopt);
    EXPECT_EQ(errno, EFBIG);
}

TEST(HelperConfig, Base64Keys) {
    // Each full group of four characters gives three bytes. "AA==" gives one byte, and the
    // unpadded "AAA" gives two. A lone character, an empty string or a character outside the
    // alphabet gives no key. A 44-character key with one '=' gives 32 bytes, which is 64 hex
    // digits.
    EXPECT_EQ(base64_key_to_hex("AA=="), "00");
    EXPECT_EQ(base64_key_to_hex("AAAA"), "000000");
    EXPECT_EQ(base64_key_to_hex("AAA"), "0000");
    EXPECT_EQ(base64_key_to_hex("A"), std::nullopt);
    EXPECT_EQ(base64_key_to_hex(""), std::nullopt);
    EXPECT_EQ(base64_key_to_hex("A*AA"), std::nullopt);
    EXPECT_EQ(base64_key_to_hex("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="),
              "c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669");
    EXPECT_EQ(base64_key_to_hex("AA\tA"), "00");  // a tab stays; outside the alphabet in third place it ends the group
}

namespace {
// This resolver never finds an address. Host-name endpoints therefore stay unresolved in the
// parses that use it.
std::optional<std::string> no_resolver(const std::string&, const std::string&) { return std::nullopt; }
// This resolver knows exactly one name and ignores the port argument.
std::optional<std::string> fixed_resolver(const std::string& host, const std::string&) {
    if (host == "vpn.example.test") return "192.0.2.44";
    return std::nullopt;
}
// This is the smallest configuration the parser accepts: an interface private key, one address and
// one peer public key. The tests append an Endpoint or extra sections to it.
const std::string kKeys =
    "[Interface]\nPrivateKey=yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.8.0.2/32\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n";
}  // namespace

TEST(HelperConfig, GrammarAndDefaults) {
    // The shared sample configuration parses successfully and yields an MTU of 1360.
    auto cfg = parse_tunnel_text(kivtest::sample_config(), no_resolver);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg.value().mtu, "1360");
    // This text checks several grammar rules at once. A key before any section is ignored, and
    // comments and blank lines are skipped. Section names match in any case, and a later MTU
    // overrides an earlier one. Empty DNS items are dropped, but an empty Address item is kept.
    // The Address inside the appended kKeys text adds a third entry.
    cfg = parse_tunnel_text("Stray = 1\n# comment\n\n[interface]\nMTU = 1300\nMTU=1280\nDNS = 1.1.1.1, ,8.8.8.8\n"
                            "Address = 10.8.0.2/32,\n" + kKeys.substr(kKeys.find("PrivateKey")) + "Endpoint = 198.51.100.7\n"
                            "[PEER]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 10.0.0.0/8\n"
                            "Endpoint = 192.0.2.1:1\n",
                            no_resolver);
    ASSERT_TRUE(cfg) << cfg.error().display();
    const auto& c = cfg.value();
    EXPECT_EQ(c.mtu, "1280");
    EXPECT_EQ(c.dns_servers, (std::vector<std::string>{"1.1.1.1", "8.8.8.8"}));
    EXPECT_EQ(c.addresses, (std::vector<std::string>{"10.8.0.2/32", "", "10.8.0.2/32"}));
    // The endpoint text is the first Endpoint seen; the second peer's Endpoint does not replace
    // it.
    EXPECT_EQ(c.endpoint_text, "198.51.100.7");
    // Peer settings are turned into UAPI key=value lines, with the public key converted to hex.
    // There are five lines for the two [PEER] sections.
    EXPECT_EQ(c.peer_lines.size(), 5u);
    EXPECT_EQ(c.peer_lines[1], "endpoint=198.51.100.7");
    EXPECT_EQ(c.peer_lines[2].rfind("public_key=c532", 0), 0u);
    // A lowercase key is unknown; the private key is then missing.
    auto bad = parse_tunnel_text("[Interface]\nprivatekey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n", no_resolver);
    EXPECT_EQ(bad.error().text, "no PrivateKey found in [Interface]");
    // The accepted MTU range is 576 to 9000 inclusive, with an optional '+'. 575 and 9001 get the
    // range error. 70000 and a value with trailing letters get the parse error instead. The MTU is
    // set in a second [Interface] section, which shows a section can be reopened after [Peer].
    for (const auto& [mtu, error] : std::vector<std::pair<std::string, std::string>>{
             {"576", ""}, {"9000", ""}, {"+1500", ""}, {"575", "MTU out of supported range: 575"},
             {"9001", "MTU out of supported range: 9001"}, {"70000", "invalid MTU: 70000"}, {"1400mtu", "invalid MTU: 1400mtu"}}) {
        const auto r = parse_tunnel_text(kKeys + "Endpoint = 192.0.2.1:1\n[Interface]\nMTU = " + mtu + "\n", no_resolver);
        EXPECT_EQ(r.ok() ? std::string() : r.error().text, error) << mtu;
    }
}

TEST(HelperConfig, EndpointForms) {
    const resolver_fn fixed = fixed_resolver;
    // An IP literal passes through unchanged. A resolvable name has only its host part replaced,
    // keeping the port text as written, '+' included. An unknown name, a port above 65535 and a
    // bracketed IPv6 address are all returned untouched.
    EXPECT_EQ(uapi_endpoint("198.51.100.7:51820", fixed), "198.51.100.7:51820");
    EXPECT_EQ(uapi_endpoint("vpn.example.test:443", fixed), "192.0.2.44:443");
    EXPECT_EQ(uapi_endpoint("vpn.example.test:+443", fixed), "192.0.2.44:+443");
    EXPECT_EQ(uapi_endpoint("unknown.example.test:443", fixed), "unknown.example.test:443");
    EXPECT_EQ(uapi_endpoint("vpn.example.test:99999", fixed), "vpn.example.test:99999");
    EXPECT_EQ(uapi_endpoint("[2001:db8::1]:51820", fixed), "[2001:db8::1]:51820");

    kivtest::sim_root root;
    helper_ctx ctx(root.paths());
    ctx.resolve = fixed;
    struct row {
        std::string endpoint, ip, addr;
    };
    // Each row gives a configured Endpoint, the expected endpoint IP and the expected address. An
    // endpoint without a port gets 51820. An unresolvable name stays as the name in both fields.
    for (const auto& r : std::vector<row>{{"198.51.100.7:51820", "198.51.100.7", "198.51.100.7:51820"},
                                          {"198.51.100.7", "198.51.100.7", "198.51.100.7:51820"},
                                          {"vpn.example.test:443", "192.0.2.44", "192.0.2.44:443"},
                                          {"nowhere.example.test:443", "nowhere.example.test", "nowhere.example.test:443"}}) {
        auto cfg = parse_tunnel_text(kKeys + "Endpoint = " + r.endpoint + "\n", fixed);
        ASSERT_TRUE(cfg);
        resolve_tunnel_endpoint(ctx, cfg.value());
        EXPECT_EQ(cfg.value().endpoint_ip, r.ip);
        EXPECT_EQ(cfg.value().endpoint_addr, r.addr);
    }
    // Items are rendered in quotes. Quote, backslash and newline are escaped, and an empty item
    // stays as "".
    EXPECT_EQ(debug_list({"a\"b", "", "c\\d\n"}), "[\"a\\\"b\", \"\", \"c\\\\d\\n\"]");
}

TEST(HelperUapi, StatisticsSums) {
    // The statistics add up across peers: rx is 100 + 50 = 150. Values that do not parse as
    // numbers are skipped, so tx stays 7. The handshake time is the largest seen, 600, not the
    // last. Lines with other keys, such as private_key and errno, are ignored.
    const auto s = parse_uapi_stats({"private_key=00", "public_key=aa", "rx_bytes=100", "tx_bytes=7",
                                     "last_handshake_time_sec=500", "public_key=bb", "rx_bytes=50", "tx_bytes=x",
                                     "last_handshake_time_sec=600", "last_handshake_time_sec=nope", "errno=0"});
    EXPECT_EQ(s.rx, 150u);
    EXPECT_EQ(s.tx, 7u);
    EXPECT_EQ(s.latest_handshake, 600u);
}

TEST(HelperRoutes, SplitRouteListAndWorkers) {
    kivtest::sim_root root;
    const helper_ctx ctx(root.paths());
    // A default IPv4 route is replaced by its two /1 halves. The IPv6 default is dropped, because
    // only IPv4 ranges become split routes.
    EXPECT_EQ(split_route_list(ctx, {"0.0.0.0/0", "::/0"}), (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));
    // A list holding an empty entry and only an IPv6 range also yields the two /1 halves.
    EXPECT_EQ(split_route_list(ctx, {"", "2001:db8::/32"}), (std::vector<std::string>{"0.0.0.0/1", "128.0.0.0/1"}));
    // Values that are not IPv4 ranges never reach route(8).
    EXPECT_EQ(split_route_list(ctx, {"10.0.0.0/8", "10.1.0.0 /16", "-net", "10.2.0.0/33"}),
              (std::vector<std::string>{"10.0.0.0/8"}));
    EXPECT_TRUE(kivtest::contains_line(root.log_lines(), "WARN route skipped split route -net: not an IPv4 range"));
    std::vector<std::string> forty;
    for (int i = 0; i < 40; ++i) forty.push_back("10." + std::to_string(i) + ".0.0/16");
    ::system((root.dir() + "/bin/ifconfig en0 >/dev/null").c_str());  // the simulated machine exists
    // The number of workers is capped: 40 routes use 16 workers. Each route still makes exactly
    // one route call and ends up in the simulated table.
    add_split_routes(ctx, forty, "en0");
    EXPECT_TRUE(kivtest::contains_line(root.log_lines(), "INFO route added 40 routes using 16 workers"));
    EXPECT_EQ(root.calls_of("route").size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_NE(root.machine().find("route 10." + std::to_string(i) + ".0.0/16 - en0 net"), std::string::npos) << i;
    // With fewer routes than the cap, there is one worker per route.
    add_split_routes(ctx, {"10.50.0.0/16", "10.51.0.0/16", "10.52.0.0/16"}, "en0");
    EXPECT_TRUE(kivtest::contains_line(root.log_lines(), "INFO route added 3 routes using 3 workers"));
}

TEST(SimulatedRoutes, TableOfOneFilePerRoute) {
    kivtest::sim_root root;
    const std::string route = root.dir() + "/bin/route";
    const auto run = [&](const std::vector<std::string>& args) { return run_capture({route, args}); };
    struct row {
        std::vector<std::string> args;
        int code;
    };
    // Adding a route that already exists fails with exit code 1, and so does adding one on an
    // unknown interface. A host delete does not match a network route with the same address.
    for (const row& r : std::vector<row>{
             {{"-q", "-n", "add", "-inet", "10.0.0.0/8", "-interface", "en0"}, 0},
             {{"-q", "-n", "add", "-inet", "10.1.0.0/16", "-interface", "lo0"}, 0},
             {{"-q", "-n", "add", "-inet", "10.1.0.0/16", "-interface", "en0"}, 1},   // exists
             {{"-q", "-n", "add", "-inet", "10.2.0.0/16", "-interface", "utun9"}, 1}, // no such interface
             {{"-q", "-n", "add", "-host", "10.1.2.3", "-gateway", "192.168.1.1"}, 0},
             {{"-q", "-n", "add", "-host", "10.1.2.3", "-gateway", "192.168.1.1"}, 1}, // exists
             {{"-q", "-n", "delete", "-host", "10.1.0.0"}, 1},                        // a network, not a host
         }) {
        const auto st = run(r.args).status;
        EXPECT_TRUE(st.exited && st.code == r.code) << kivtest::call{"route", r.args, {}}.joined();
    }
    // The longest prefix wins.
    EXPECT_NE(run({"-n", "get", "10.1.2.3"}).out.find("destination: 10.1.2.3\n"), std::string::npos);
    EXPECT_NE(run({"-n", "get", "10.1.9.9"}).out.find("interface: lo0\n"), std::string::npos);
    EXPECT_NE(run({"-n", "get", "10.9.9.9"}).out.find("destination: 10.0.0.0\n"), std::string::npos);
    EXPECT_NE(run({"-n", "get", "8.8.8.8"}).out.find("destination: default\n"), std::string::npos);
    // Once the host route is deleted, the same address falls back to the /16 route on lo0.
    EXPECT_TRUE(run({"-q", "-n", "delete", "-host", "10.1.2.3"}).status.success());
    EXPECT_NE(run({"-n", "get", "10.1.2.3"}).out.find("interface: lo0\n"), std::string::npos);
    // A machine written as text, routes included, replaces the whole table.
    const std::string m = root.machine();
    EXPECT_NE(m.find("route 10.1.0.0/16 - lo0 net\n"), std::string::npos) << m;
    // Writing machine.txt replaces the simulated state. The old /16 route is gone, the lookup goes
    // through the new default gateway, and the text reads back exactly as written.
    root.write("sim/machine.txt", "route 0.0.0.0/0 10.9.0.1 en0 net\niface en0 up 1500 10.9.0.2\npf 0 0\n");
    EXPECT_NE(run({"-n", "get", "10.1.9.9"}).out.find("gateway: 10.9.0.1\n"), std::string::npos);
    EXPECT_EQ(root.machine(), "route 0.0.0.0/0 10.9.0.1 en0 net\niface en0 up 1500 10.9.0.2\npf 0 0\n");
}

TEST(HelperKillSwitch, RulesAndChecks) {
    kivtest::sim_root root;
    const helper_ctx ctx(root.paths());
    // The anchor's rules are, in order: drop as the block policy, pass loopback, pass all output
    // on the tunnel interface, pass UDP to the endpoint's port and TCP to port 443 on the
    // endpoint, and block all other output.
    EXPECT_EQ(pf_rules_text(ctx, "utun5", "10.1.2.3:51820"),
              "set block-policy drop\npass quick on lo0 all\npass out quick on utun5 all\n"
              "pass out quick inet proto udp from any to 10.1.2.3 port = 51820 keep state\n"
              "pass out quick inet proto tcp from any to 10.1.2.3 port = 443 keep state\nblock drop out all\n");
    // An endpoint without a port gives no endpoint pass rules at all.
    EXPECT_EQ(pf_rules_text(ctx, "utun5", "10.1.2.3"),
              "set block-policy drop\npass quick on lo0 all\npass out quick on utun5 all\nblock drop out all\n");
    // A host name or a rule fragment never reaches a rule.
    EXPECT_EQ(pf_rules_text(ctx, "utun5", "any port 1 keep state\npass out all:51820").find("pass out all"),
              std::string::npos);
    // A missing pf.conf is created with the block alone; an unreadable one is kept.
    ::unlink(ctx.paths.pf_conf.c_str());
    // With pf.conf deleted, arming creates it with a newline followed by the registration block.
    // The active file records the endpoint and the interface.
    arm_kill_switch(ctx, "utun5", "10.1.2.3:51820");
    EXPECT_EQ(root.read("etc/pf.conf"), "\n" + pf_registration_block(ctx.paths));
    EXPECT_EQ(root.read("state/antileak.active"), "endpoint=10.1.2.3:51820\niface=utun5\n");
    // A pf.conf that is not valid UTF-8 is left byte for byte as it was. The failure is logged as
    // a warning.
    root.write("etc/pf.conf", "set skip \xFF\n");
    arm_kill_switch(ctx, "utun5", "10.1.2.3:51820");
    EXPECT_EQ(root.read("etc/pf.conf"), "set skip \xFF\n");
    EXPECT_TRUE(kivtest::contains_line(
        root.log_lines(), "WARN antileak failed to arm pf anchor: I/O error: stream did not contain valid UTF-8"));
    // Clearing empties the anchor file and removes the active-state file.
    clear_kill_switch(ctx);
    EXPECT_EQ(root.read("etc/pf.anchors/com.tarnholm.antileak"), "");
    EXPECT_FALSE(root.read("state/antileak.active"));
}

TEST(HelperChecks, Literals) {
    // Port 0 is rejected, and a host name is not an IPv4 endpoint. A CIDR with trailing white
    // space fails, and a leading '-' is not an IP literal. An interface name with a path separator
    // or a newline is refused.
    EXPECT_TRUE(is_ipv4_endpoint("1.2.3.4:51820"));
    EXPECT_FALSE(is_ipv4_endpoint("1.2.3.4:0"));
    EXPECT_FALSE(is_ipv4_endpoint("host:51820"));
    EXPECT_TRUE(is_ipv4_cidr("0.0.0.0/1"));
    EXPECT_FALSE(is_ipv4_cidr("0.0.0.0/1 "));
    EXPECT_TRUE(is_ip_literal("2001:db8::1"));
    EXPECT_FALSE(is_ip_literal("-1.2.3.4"));
    EXPECT_TRUE(iface_name_ok("utun12"));
    EXPECT_FALSE(iface_name_ok("../x"));
    EXPECT_FALSE(iface_name_ok("utun1\nremove"));
}

TEST(HelperRunner, ChildrenGetDefaultSigpipeAndNoInheritedDescriptors) {
    kivtest::sim_root root;
    ::signal(SIGPIPE, SIG_IGN);  // as the daemon runs
    // The parent ignores SIGPIPE. The child's SigIgn line in /proc/self/status must still have the
    // SIGPIPE bit clear, which shows the runner resets the signal to default for the tool.
    const auto status = run_capture({"/bin/grep", {"^SigIgn", "/proc/self/status"}});
    ASSERT_TRUE(status.status.success());
    // The SigIgn mask is hex after the colon. Bit n-1 stands for signal n, so SIGPIPE (13) is bit
    // 12.
    const unsigned long long ignored = std::stoull(status.out.substr(status.out.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status.out;
    ::signal(SIGPIPE, SIG_DFL);

    // Descriptors the daemon holds while it runs a tool stay out of the tool:
    // the listing is the same with a UAPI connection open as without.
    const std::string sock_path = root.paths().uapi_dir + "/utun9.sock";
    // The listener is opened with SOCK_CLOEXEC, so it is absent from the tool's listing both
    // before and during. The comparison therefore isolates the connection descriptor.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size-1 bytes are copied, so sun_path always
    // ends with a terminator.
    std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    const auto before = run_capture({"/bin/ls", {"/proc/self/fd"}}).out;
    auto conn = uapi_connect(root.paths(), "utun9");
    ASSERT_TRUE(conn) << conn.error().display();
    // uapi_connect has opened a descriptor in the test process. An identical listing from the
    // child shows that descriptor was not inherited.
    const auto during = run_capture({"/bin/ls", {"/proc/self/fd"}}).out;
    EXPECT_EQ(during, before);
    // The connection is released before the listener is closed, so nothing is left open on the
    // socket path.
    conn.value().reset();
    ::close(listener);
}
