/*
 * Hands the command line to the shell and returns its exit code.
 */
#include "shell/shell.h"

int main(int argc, char** argv) { return wrenly::shell::run(argc, argv); }
