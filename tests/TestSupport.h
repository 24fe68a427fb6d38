#pragma once
// Small helpers shared by the test programs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The source tree and build tree, from the environment CTest sets (falling
// back to the current directory when a test program runs by hand).
std::filesystem::path TestSourceDir();
std::filesystem::path TestBinaryDir();
// The content tools that made the assets under TestBinaryDir() / "assets": this
// build's own, or those of the build it takes its content from (the i386
// build runs the x86-64 build's tools).
std::filesystem::path TestToolsDir();
// The game program of this build ("racegame", or "racegame32" in the i386 build).
std::filesystem::path TestProgram();

// A fresh temporary folder, removed with everything in it on destruction.
class TTestTempDir {
public:
  TTestTempDir();
  ~TTestTempDir();
  TTestTempDir(const TTestTempDir&) = delete;
  TTestTempDir& operator=(const TTestTempDir&) = delete;
  const std::filesystem::path& Path() const { return Dir; }

private:
  std::filesystem::path Dir;
};

std::vector<uint8_t> ReadTestFile(const std::filesystem::path& Path);
void WriteTestFile(const std::filesystem::path& Path, const std::vector<uint8_t>& Data);

// Runs a program with extra environment settings (NAME=value; a bare NAME
// removes that variable) and collects its standard output. When
// TermAfterSeconds > 0 the program gets SIGTERM after that long; it is
// killed when it is still running after TimeoutSeconds, after its threads'
// stacks were printed on standard error.
struct TProcessResult {
  int ExitCode = -1;       // -1 when killed by a signal
  int Signal = 0;
  std::string Output;      // standard output
  std::string ErrorOutput; // standard error
};
TProcessResult RunProcess(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
                          double TermAfterSeconds, double TimeoutSeconds);
// As above, but the program gets SIGTERM once TermWhen answers true (asked
// about every 50 ms while it runs): a test can end the program as soon as it
// has seen what it waits for, however slowly a busy machine starts it. A
// program still running TermGraceSeconds after its SIGTERM hangs: its
// threads' stacks are printed and it is killed.
TProcessResult RunProcess(const std::vector<std::string>& Arguments, const std::vector<std::string>& Environment,
                          const std::function<bool()>& TermWhen, double TimeoutSeconds,
                          double TermGraceSeconds = 120.0);

// Every thread's stack of a running process as gdb prints it in batch mode
// (a line saying why when gdb is missing or cannot attach). A watchdog
// prints it before it ends a run, so that a hang shows where each thread
// waits and a deadlock can be told from a slow machine.
std::string ThreadStacks(int Pid);
// For a watchdog inside a test program: prints What and every thread's
// stack of this process on standard error.
void ReportThreads(const std::string& What);
// The same, then ends the process with exit code 1 (destructors and exit
// handlers do not run: the process hangs).
[[noreturn]] void ReportHangAndExit(const std::string& What);

// Runs a shell command line that talks to the X server (xdotool, xprop) and
// answers its standard output. The command runs without the sanitizer
// runtime that with-xvfb.sh preloads for the test itself: under the leak
// checker an uninstrumented tool aborts at exit and loses what it buffered.
std::string XCommandOutput(const std::string& CommandLine);
