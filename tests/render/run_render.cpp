// Running a program for the command line's tests: a child forked and its program
// executed in the folder given, its input written and its outputs read at once (a
// program that writes a PNG to a pipe fills it long before it ends), then its exit and
// its resources waited for.
#include "tests/render/run_render.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "tests/test_support.h"

const char* const RenderProgram = GLIMMET_RENDER;

namespace {

// The argument vector of program and args, which must outlive it.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Waits for child and fills in its exit code, peak memory and time since start.
void AwaitExit(pid_t child, std::chrono::steady_clock::time_point start, RunResult& r) {
  int status = 0;
  struct rusage usage {};
  pid_t waited;
  while ((waited = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (waited == child && WIFEXITED(status)) r.Code = WEXITSTATUS(status);
  if (waited == child && WIFSIGNALED(status)) r.Signal = WTERMSIG(status);
  r.PeakMiB = usage.ru_maxrss / 1024.0;
}

// RunProgram and RunProgramSetUp: setUp may be empty.
RunResult RunIn(const std::string& program, const std::string& folder,
                const std::vector<std::string>& args, const RunSettings& settings,
                const SignalPlan& plan, const std::function<bool()>& setUp) {
  RunResult r;
  std::vector<std::string> environment = EnvironmentWith(settings.Environment);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = ArgumentVector(program, args);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    int output = out[1];
    if (!settings.OutputFile.empty())
      output = open(settings.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(folder.c_str()) != 0 || output < 0 || dup2(in[0], 0) < 0 || dup2(output, 1) < 0 ||
        dup2(err[1], 2) < 0)
      _exit(127);
    if (setUp && !setUp()) _exit(ChildSetupFailed);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (child < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return r;
  }
  // A program that exits without reading all its input must not end this one.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  if (settings.Input.empty()) close(in[1]);
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {settings.Input.empty() ? -1 : in[1], POLLOUT, 0}};
  std::string* texts[2] = {&r.Out, &r.Err};
  constexpr int SignalCheckMilliseconds = 5;
  bool signalled = !plan.When;
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (!signalled && plan.When()) {
      kill(child, plan.Signal);
      signalled = true;
    }
    if (poll(fds, 3, signalled ? -1 : SignalCheckMilliseconds) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !fds[k].revents) continue;
      char buffer[65536];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[k]->append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[k].fd);
        fds[k].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents) {
      const ssize_t n = write(fds[2].fd, settings.Input.data() + written, settings.Input.size() - written);
      if (n > 0) written += size_t(n);
      if ((n < 0 && errno != EINTR) || written == settings.Input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  AwaitExit(child, start, r);
  return r;
}

}  // namespace

RunResult RunProgram(const std::string& program, const std::string& folder,
                     const std::vector<std::string>& args, const RunSettings& settings,
                     const SignalPlan& plan) {
  return RunIn(program, folder, args, settings, plan, {});
}

RunResult RunProgramSetUp(const std::function<bool()>& setUp, const std::string& program,
                          const std::string& folder, const std::vector<std::string>& args,
                          const RunSettings& settings) {
  return RunIn(program, folder, args, settings, SignalPlan{}, setUp);
}

RunResult RunRender(const std::string& folder, const std::vector<std::string>& args,
                    const std::string& input) {
  return RunProgram(RenderProgram, folder, args, RunSettings{input, {}, {}});
}

RunResult RunRenderOnTerminal(const std::string& folder, const std::vector<std::string>& args) {
  const std::string program = RenderProgram;
  std::vector<char*> argv = ArgumentVector(program, args);
  RunResult r;
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return r;
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  char buffer[256];
  ssize_t n;
  while ((n = read(master, buffer, sizeof buffer)) > 0) r.Out.append(buffer, static_cast<size_t>(n));
  close(master);
  AwaitExit(child, start, r);
  return r;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

Drawing DrawnBy(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.end(), {"-o", "drawn"});
  const RunResult r = RunRender(folder, args);
  Drawing d;
  EXPECT_EQ(r.Code, 0) << Shown(args) << ": " << r.Err;
  EXPECT_TRUE(DecodePng(folder + "/drawn.png", d.Width, d.Height, d.Rgba)) << Shown(args);
  return d;
}
