// The simulated system tools. Each takes the arguments after the tool name
// and the standard input text, prints what the real tool prints for the
// calls the daemon and the installer make, and returns the exit code.
#pragma once

#include <string>
#include <vector>

namespace macsim {

using args_t = std::vector<std::string>;

int tool_route(const args_t& args);
int tool_ifconfig(const args_t& args);
int tool_pfctl(const args_t& args);
int tool_scutil(const args_t& args, const std::string& input);
int tool_stat(const args_t& args);
int tool_chown(const args_t& args);
int tool_kill(const args_t& args);
int tool_killall(const args_t& args);
int tool_ping(const args_t& args);
int tool_launchctl(const args_t& args);
int tool_osascript(const args_t& args);
int tool_codesign(const args_t& args);

void out(const std::string& s);
void err(const std::string& s);

}  // namespace macsim
