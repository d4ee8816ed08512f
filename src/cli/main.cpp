// QVRNetConfigurationTool entry point: parse, run one action, close the device socket.
#include "cli/cli.h"

int main(int argc, char** argv) { return runArguments(argc, argv); }
