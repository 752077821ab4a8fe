// tuvel-native: the clipboard helper. Its commands are not part of this build yet.
#include <csignal>
#include <cstdio>

int main() {
  // A closed output fails as a write error instead of ending the program without its status.
  std::signal(SIGPIPE, SIG_IGN);
  std::fputs("tuvel-native: clipboard commands are not available in this build\n", stderr);
  return 1;
}
