/*
 * Starts programs through posix_spawn with pipes on their standard streams, and prepares what such
 * runs need: environments, folders and scripts. run_child feeds the input and collects both
 * outputs of a spawn_piped child in one poll loop, then reaps it; read_line instead serves callers
 * that keep the descriptors and take one line at a time. Text read past a line lives in the
 * caller's buffer, so children share no state here.
 */
#include "fakes/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fakes/net/socket.h"

extern char** environ;

namespace tuvel_test {

SpawnedChild spawn_piped(const ChildCommand& command) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of the started program. A child that inherited in[1]
  // would hold its own standard input open and never see it end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not carry the close-on-exec flag, so just 0, 1 and 2 of these pipes
  // survive into the program.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::string cwd = command.cwd ? command.cwd->string() : std::string();
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<std::string> argv_text{command.program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // Pointers are taken once argv_text is complete: a later insertion could move the strings and
  // leave them dangling. The environment below follows the same order.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : command.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  // An ignored SIGPIPE would be inherited and hide what the program itself does about it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  SpawnedChild child;
  // The program is taken as a path, with no search through PATH. The result is an error number,
  // which is why rc and not errno goes to strerror.
  int rc = posix_spawn(&child.pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  // After the spawn the parent also gives up the child's pipe ends. If it kept out[1] or err[1],
  // reading those outputs would never reach an end.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

std::optional<std::string> read_line(int fd, std::string& buffer,
                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The buffer is searched before the clock is checked, so a line already read is returned even
    // with a zero timeout. With "a\nb" buffered, the call gives "a" and leaves "b".
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the output an unfinished last line is not returned; it stays in the buffer.
    if (n <= 0) return std::nullopt;
    buffer.append(buf, static_cast<size_t>(n));
  }
}

ChildResult run_child(const ChildCommand& command) {
  SpawnedChild child = spawn_piped(command);
  pid_t pid = child.pid;
  ChildResult result;
  size_t written = 0;
  // Writes must not block: a child stuck on a full output pipe stops reading its input, and both
  // sides would then wait for each other.
  int in_fd = child.in;
  ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  // With nothing to write, the child sees the end of its input at once.
  if (command.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + command.timeout;
  int out_fd = child.out, err_fd = child.err;
  if (command.output_closed) {
    ::close(out_fd);
    out_fd = -1;
  }
  if (command.errors_closed) {
    ::close(err_fd);
    err_fd = -1;
  }
  // The loop runs until both outputs have ended, not until the process exits, so output still in
  // the pipes at exit is collected.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // After a timeout or an interrupting signal the revents stay 0, so the pass below does nothing
    // and the next round checks the deadline again.
    if (::poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // A pipe may take just a part: of 100000 bytes, 65536 may go now and the rest from that
        // offset in a later round.
        ssize_t w = ::write(in_fd, command.input.data() + written, command.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE, from a child that stopped reading, drops the rest of the input;
        // the outputs are still collected.
        if (w < 0 && errno != EAGAIN) written = command.input.size();
        if (written >= command.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      // A hang-up without data also leads here. The read then gives 0, which closes the descriptor
      // and takes it out of the next round.
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A timeout gives -1 even if the child managed to exit by itself just before the kill.
  result.status = (!result.timed_out && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

std::vector<std::pair<std::string, std::string>> clean_env(
    std::vector<std::pair<std::string, std::string>> extra) {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view text(*e);
    auto eq = text.find('=');
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes "A" and "b=c".
    if (eq == std::string_view::npos || text.starts_with("TUVEL_")) continue;
    env.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  // Every host a child could reach on its own goes to a closed local port unless the test names
  // one: no child of a test sends anything off this machine.
  for (const char* name : {"TUVEL_API_HOST", "TUVEL_WS_HOST", "TUVEL_SYNC_HOST", "TUVEL_IMG_HOST",
                           "TUVEL_AVATAR_HOST", "TUVEL_DNS_SERVERS"}) {
    const bool given =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!given) extra.emplace_back(name, "127.0.0.1:" + std::to_string(net::closed_port()));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tuvel-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so afterwards pattern holds the
  // real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::end(it); it.increment(ec)) {
    // The iterator enters a folder when it is incremented, after this call has given the owner
    // access to it. Errors go to ec because a destructor must not throw.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, with no error.
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
  {
    // The scope closes the stream before the path is returned: Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace tuvel_test
