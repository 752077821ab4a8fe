// tuvel-native: the clipboard helper. Its commands are not part of this build yet.
#include <cstdio>

int main() {
  std::fputs("tuvel-native: clipboard commands are not available in this build\n", stderr);
  return 1;
}
