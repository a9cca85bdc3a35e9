// The end-to-end runner: a shell command line that enters the directory, runs the program and
// redirects both streams into a file that is read back and removed.
#include "support/test_program.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

RunResult run_test_program(const std::filesystem::path& dir, const std::string& args) {
    const std::string command =
        "cd '" + dir.string() + "' && '" KW_TEST_BINARY "' " + args + " > stdout.txt 2>&1";
    RunResult result;
    const int status = std::system(command.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(dir / "stdout.txt", std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(dir / "stdout.txt");
    return result;
}
