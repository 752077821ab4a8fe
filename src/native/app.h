#pragma once

namespace tuvel_native {

// The entry of tuvel-native: scans the arguments, runs at most one clipboard action and gives the
// exit status (0, or 101 after a failure, which is reported on standard error).
int main(int argc, char** argv);

}  // namespace tuvel_native
