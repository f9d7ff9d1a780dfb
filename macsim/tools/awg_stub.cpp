// awg: the bundle's stand-in for the tunnel configuration tool. The helper
// never calls it; it is installed beside the tunnel program, so it only has
// to exist, log its calls and answer for its version.
#include <unistd.h>

#include <string>
#include <vector>

#include "machine.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    macsim::log_call("awg", args, std::nullopt);
    if (args.size() == 1 && args[0] == "--version") {
        const std::string text = "awg (macsim stand-in)\n";
        [[maybe_unused]] auto n = ::write(1, text.data(), text.size());
        return 0;
    }
    const std::string text = "awg: only --version is simulated\n";
    [[maybe_unused]] auto n = ::write(2, text.data(), text.size());
    return 1;
}
