/*
 * Hands the process's arguments to tuvel_native::main and exits with its status.
 */
#include "native/app.h"

int main(int argc, char** argv) { return tuvel_native::main(argc, argv); }
