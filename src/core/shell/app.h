#pragma once

namespace tuvel_core {

// The process entry of tuvel-core: chooses the run mode from the options and returns the exit
// status (0, or 101 after a fatal failure).
int main(int argc, char** argv, char** envp);

}  // namespace tuvel_core
