/*
 * Passes arguments and environment to yot::main::main and returns its status.
 */
#include "main/entry.hpp"

int main(int argc, char** argv, char** envp) { return yot::main::main(argc, argv, envp); }
