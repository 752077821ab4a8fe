/*
 * Forwards the process entry to tuvel_core::main and returns its status.
 */
#include "core/shell/app.h"

int main(int argc, char** argv, char** envp) { return tuvel_core::main(argc, argv, envp); }
