/*
 * Hands control to kiv::helper_main and returns zero afterwards.
 */
#include "server.h"

int main() {
    kiv::helper_main();
    return 0;
}
