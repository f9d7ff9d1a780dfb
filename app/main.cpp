/*
 * Starts the application by passing its arguments to the shell's main.
 */
#include "Shell/KIVNativeMacApp.h"

int main(int argc, char** argv) { return KIVNativeMacApp::main(argc, argv); }
