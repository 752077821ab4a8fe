/*
 * Starts a child through posix_spawn and collects its exit status. spawn_child() makes the
 * requested pipes, lists the descriptor changes, sets the signal state and builds the argument and
 * environment arrays. File actions run in the order they were added, so the pipe ends reach
 * descriptors 0 and 1 before everything from 3 up is closed. The returned pid then goes to
 * wait_child(), which reaps the child.
 */
#include "base/platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tuvel_base::platform {
namespace {

struct Pipe {
  Descriptor read, write;
};

std::expected<void, int> make_pipe(Pipe& pipe) {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; the copies that dup2
  // makes on 0 and 1 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return {};
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// A NULL-terminated array of pointers into `texts`.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  // The pointers hold only while `texts` is neither changed nor destroyed; a short string's
  // characters lie inside the string object itself.
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void Descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Child, SpawnFailure> spawn_child(const ChildOptions& options) {
  Pipe in, out;
  if (options.input == ChildOptions::Input::Pipe) {
    if (auto made = make_pipe(in); !made) return std::unexpected(SpawnFailure{true, made.error()});
  }
  if (options.output == ChildOptions::Output::Pipe) {
    // On this early return the first pipe, if made, is closed by its destructor.
    if (auto made = make_pipe(out); !made) return std::unexpected(SpawnFailure{true, made.error()});
  }

  SpawnSetup setup;
  auto* actions = setup.actions();
  if (in.read.open()) {
    posix_spawn_file_actions_adddup2(actions, in.read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out.write.open()) {
    posix_spawn_file_actions_adddup2(actions, out.write.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (options.errors == ChildOptions::Errors::Null) {
    posix_spawn_file_actions_addopen(actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors the caller opened without O_CLOEXEC (databases, sockets) stay with the caller.
  posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  // An ignored signal stays ignored across exec; the child gets the defaults and no mask.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(setup.attributes(), &none);
  posix_spawnattr_setsigdefault(setup.attributes(), &defaults);
  // The mask and the default set take effect only with these flags.
  posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text{options.program.string()};
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers(argv_text);
  // An empty list gives the child an empty environment; only an absent one passes on the caller's.
  std::vector<std::string> env_text = options.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envp = pointers(env_text);

  pid_t pid = -1;
  // The program is taken as a path, with no search through PATH. The error number is the return
  // value, not errno.
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), actions, setup.attributes(),
                               argv.data(), options.environment ? envp.data() : environ);
  if (rc != 0) return std::unexpected(SpawnFailure{false, rc});
  // The child's ends, in.read and out.write, close as this returns. If the caller kept out.write
  // open, reading the output would never reach its end.
  return Child{pid, std::move(in.write), std::move(out.read)};
}

std::optional<int> wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Only an interrupted wait is repeated. Other errors, such as a child already reaped, give
    // none, just as death by a signal does.
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace tuvel_base::platform
