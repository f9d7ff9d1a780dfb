// codesign(1) for the installer's check, "--verify --strict --verbose=2 FILE".
// Nothing here is signed; a file passes when it is what a signed helper would
// be after a proper installation: a regular executable file owned by root
// that no one else can write. The knob "codesign.fail" makes checks fail.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "machine.h"
#include "tools.h"

namespace macsim {

int tool_codesign(const args_t& a) {
    if (a.size() != 4 || a[0] != "--verify" || a[1] != "--strict" || a[2] != "--verbose=2") {
        err("Usage: codesign --verify --strict --verbose=2 FILE\n");
        return 2;
    }
    const std::string& file = a[3];
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0) {
        err(file + ": " + std::strerror(errno) + "\n");
        return 1;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        err(file + ": code object is not signed at all\n");
        return 1;
    }
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        err(file + ": invalid signature (code or signature have been modified)\n");
        return 1;
    }
    err(file + ": valid on disk\n" + file + ": satisfies its Designated Requirement\n");
    return 0;
}

}  // namespace macsim
