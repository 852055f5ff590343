// Qelvo: the host options map the PC onto this machine; the program itself
// takes no options.
#include "app/host_options.h"

int main(int argc, char** argv) { return RunQelvo(argc, argv); }
