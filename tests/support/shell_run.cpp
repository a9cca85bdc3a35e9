// The shell runner: the command's two streams go to files beside it, read back and removed.
#include "support/shell_run.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace {

std::string take_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // The output files are removed once read, so the directory is left with only what the command
    // itself wrote.
    std::filesystem::remove(path);
    return text;
}

} // namespace

ShellResult run_shell(const std::filesystem::path& dir, const std::string& command) {
    // The program paths are compile-time string literals joined into the line; the braces group
    // the whole command, pipes included, so both redirections cover all of it.
    const std::string line = "cd '" + dir.string() +
                             "' && KWENC='" KW_KWENC_BINARY "' KWDEC='" KW_KWDEC_BINARY
                             "' KWTEST='" KW_TEST_BINARY "' && { " +
                             command + " ; } > shell-out.txt 2> shell-err.txt";
    const int status = std::system(line.c_str());
    ShellResult result;
    // A command ended by a signal, or a shell that could not run, reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = take_file(dir / "shell-out.txt");
    result.err = take_file(dir / "shell-err.txt");
    return result;
}
