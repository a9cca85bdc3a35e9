// The end-to-end runner: a shell command line that enters the directory, runs the program and
// redirects both streams into a file that is read back and removed. With limits, the shell is
// started from a child process that set them first, so they hold for the program too.
#include "support/test_program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string command_line(const std::filesystem::path& dir, const std::string& program,
                         const std::string& args) {
    return "cd '" + dir.string() + "' && '" + program + "' " + args + " > stdout.txt 2>&1";
}

std::string command_line(const std::filesystem::path& dir, const std::string& args) {
    return command_line(dir, KW_TEST_BINARY, args);
}

RunResult collect(const std::filesystem::path& dir, int status) {
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(dir / "stdout.txt", std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(dir / "stdout.txt");
    return result;
}

// Only async-signal-safe calls between fork and exec.
int run_shell_with_limits(const std::string& command, const ProgramLimits& limits) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        signal(SIGXFSZ, limits.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
        if (limits.file_size_bytes) {
            const rlimit limit{*limits.file_size_bytes, *limits.file_size_bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

} // namespace

RunResult run_built_program(const std::filesystem::path& dir, const std::string& program_path,
                            const std::string& args) {
    return collect(dir, std::system(command_line(dir, program_path, args).c_str()));
}

RunResult run_test_program(const std::filesystem::path& dir, const std::string& args) {
    return collect(dir, std::system(command_line(dir, args).c_str()));
}

RunResult run_test_program(const std::filesystem::path& dir, const std::string& args,
                           const ProgramLimits& limits) {
    return collect(dir, run_shell_with_limits(command_line(dir, args), limits));
}
