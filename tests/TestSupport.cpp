/*
 * Finds test inputs through environment variables, manages temporary folders and files, and runs
 * child programs under a watchdog. RunProcess forks, sends the child's standard output and error
 * into two pipes, and polls them in 50 ms steps while it checks a termination predicate and a
 * timeout. On a hang it prints the child's thread stacks through ThreadStacks before SIGKILL.
 * ReportThreads and ReportHangAndExit print the current process's stacks instead. XCommandOutput
 * runs shell commands with LD_PRELOAD unset, and the gdb call goes through it.
 */
#include "tests/TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// An unset variable falls back to the current directory, but a set and empty one gives an empty
// path.
static std::filesystem::path FromEnvironment(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value ? std::filesystem::path(Value) : std::filesystem::current_path();
}

std::filesystem::path TestSourceDir() { return FromEnvironment("RACEGAME_SOURCE_DIR"); }
std::filesystem::path TestBinaryDir() { return FromEnvironment("RACEGAME_BINARY_DIR"); }

// Unlike FromEnvironment, an empty value here counts as unset and falls back to the binary
// directory.
std::filesystem::path TestToolsDir() {
  const char* Content = std::getenv("RACEGAME_CONTENT_DIR");
  return (Content && *Content ? std::filesystem::path(Content) : TestBinaryDir()) / "tools";
}

std::filesystem::path TestProgram() {
  const char* Program = std::getenv("RACEGAME_PROGRAM");
  return Program && *Program ? std::filesystem::path(Program) : TestBinaryDir() / "racegame";
}

TTestTempDir::TTestTempDir() {
  // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer,
  // passed through data().
  std::string Pattern = (std::filesystem::temp_directory_path() / "racegame-test-XXXXXX").string();
  if (!mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  Dir = Pattern;
}

TTestTempDir::~TTestTempDir() {
  // Every filesystem error lands in Error and is ignored, so the destructor never throws.
  std::error_code Error;
  // A test may leave a read-only folder behind; make it writable first.
  for (auto& Entry : std::filesystem::recursive_directory_iterator(Dir, Error))
    std::filesystem::permissions(Entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, Error);
  std::filesystem::permissions(Dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, Error);
  std::filesystem::remove_all(Dir, Error);
}

std::vector<uint8_t> ReadTestFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path.string());
  // istreambuf_iterator copies every byte unchanged, whitespace included; an empty file gives an
  // empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteTestFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
  // A failed open also leaves the stream failed, so this one check covers both opening and
  // writing.
  if (!Out) throw std::runtime_error("cannot write " + Path.string());
}

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TProcessResult RunProcess(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
                          double TermAfterSeconds, double TimeoutSeconds) {
  // Elapsed time counts from here; TermAfterSeconds of zero or less never sends SIGTERM, leaving
  // only the timeout.
  const auto Start = std::chrono::steady_clock::now();
  return RunProcess(
      Arguments, Environment,
      [&] {
        return TermAfterSeconds > 0 &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() >= TermAfterSeconds;
      },
      TimeoutSeconds);
}

TProcessResult RunProcess(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
                          const std::function<bool()>& TermWhen, double TimeoutSeconds, double TermGraceSeconds) {
  int OutPipe[2], ErrPipe[2];
  if (pipe(OutPipe) != 0 || pipe(ErrPipe) != 0) throw std::runtime_error("pipe failed");
  pid_t Child = fork();
  if (Child < 0) throw std::runtime_error("fork failed");
  // In the child, _exit(127) ends a failed execv without running the parent's exit handlers. execv
  // does not search PATH, so Arguments[0] must be a path.
  if (Child == 0) {
    dup2(OutPipe[1], 1);
    dup2(ErrPipe[1], 2);
    close(OutPipe[0]);
    close(ErrPipe[0]);
    for (const std::string& Setting : Environment) {
      size_t Equals = Setting.find('=');
      if (Equals == std::string::npos) unsetenv(Setting.c_str());
      else setenv(Setting.substr(0, Equals).c_str(), Setting.substr(Equals + 1).c_str(), 1);
    }
    std::vector<char*> Argv;
    for (const std::string& A : Arguments) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  // The parent's write ends are closed so that read sees end of file once the child closes its
  // ends; otherwise the loop would never end.
  close(OutPipe[1]);
  close(ErrPipe[1]);
  TProcessResult Result;
  auto Start = std::chrono::steady_clock::now();
  bool Termed = false, Killed = false;
  double TermedAt = 0.0;
  int Open = 2;
  pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
  while (Open > 0) {
    double Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (!Termed && TermWhen()) {
      kill(Child, SIGTERM);
      Termed = true;
      TermedAt = Elapsed;
    }
    // For example, SIGTERM at 3 s with the default grace of 120 s counts as a hang at 123 s;
    // Killed makes the report and SIGKILL happen at most once.
    const bool Hangs = Termed && Elapsed - TermedAt >= TermGraceSeconds;
    if (!Killed && (Elapsed >= TimeoutSeconds || Hangs)) {
      std::fprintf(stderr, "%s still runs %.0f s after its start%s; its threads:\n%s", Arguments[0].c_str(), Elapsed,
                   Hangs ? (" and " + std::to_string(int(Elapsed - TermedAt)) + " s after SIGTERM").c_str() : "",
                   ThreadStacks(Child).c_str());
      kill(Child, SIGKILL);
      Killed = true;
    }
    // The 50 ms poll limit is what keeps TermWhen and the timeout checked about every 50 ms while
    // the child is silent.
    if (poll(Fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      // POLLHUP is read too, so a closed pipe yields the zero-byte read that retires its
      // descriptor.
      if (Fds[i].fd < 0 || !(Fds[i].revents & (POLLIN | POLLHUP))) continue;
      char Buffer[4096];
      ssize_t N = read(Fds[i].fd, Buffer, sizeof(Buffer));
      if (N <= 0) {
        close(Fds[i].fd);
        Fds[i].fd = -1;
        Open--;
      } else {
        (i == 0 ? Result.Output : Result.ErrorOutput).append(Buffer, static_cast<size_t>(N));
      }
    }
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  // After death by a signal, ExitCode keeps its default -1.
  if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
  return Result;
}

std::string ThreadStacks(int Pid) {
  // gdb runs without the sanitizer runtime a test may have preloaded, and is
  // given a minute at most: a stuck attach must not stall the watchdog.
  const std::string Stacks =
      XCommandOutput("timeout 60 gdb -nx -batch -p " + std::to_string(Pid) +
                     " -ex 'set pagination off' -ex 'thread apply all bt' 2>&1");
  // Empty output means gdb printed nothing at all, since stderr is merged into it.
  return Stacks.empty() ? "(gdb printed nothing: is it installed?)\n" : Stacks;
}

void ReportThreads(const std::string& What) {
  // gdb attaches from a child of this process; a kernel that restricts
  // tracing to ancestors must be told that this is wanted.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  std::fprintf(stderr, "%s; every thread's stack:\n", What.c_str());
  std::fflush(stderr);
  const std::string Stacks = ThreadStacks(static_cast<int>(getpid()));
  std::fputs(Stacks.c_str(), stderr);
  std::fflush(stderr);
}

void ReportHangAndExit(const std::string& What) {
  ReportThreads(What);
  // _Exit skips destructors and exit handlers, which could block in the hung process.
  std::_Exit(1);
}

std::string XCommandOutput(const std::string& CommandLine) {
  std::string Text;
  // A failed popen answers an empty string.
  if (FILE* Pipe = popen(("unset LD_PRELOAD; " + CommandLine).c_str(), "r")) {
    char Buffer[256];
    while (fgets(Buffer, sizeof(Buffer), Pipe)) Text += Buffer;
    pclose(Pipe);
  }
  return Text;
}
