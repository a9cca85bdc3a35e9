// Entry point of `test codec input.wav output.wav`: the argument check and the run over the
// shared program flow (start-up, timing, teardown, the result lines).
#include <cstdio>
#include <string_view>

#include "app/program_main.h"
#include "app/run_encode_decode.h"
#include "app/usage.h"

namespace {

// The parts `test` gives the shared program flow: three arguments, one encode/decode run.
class TestProgram final : public Program {
  public:
    const char* name() const override { return "test"; }
    void print_usage_to_stdout() const override { print_usage(); }

    // Any other argument count keeps the usage text on standard output and exit code 1. A
    // first "--" ends the options, so that a file named "-x" can follow it; "-" as the input is
    // standard input, which is copied once as any pipe is.
    bool parse_arguments(int argc, char* argv[]) override {
        if (argc > 1 && std::string_view(argv[1]) == "--") {
            --argc;
            ++argv;
        }
        if (argc != 4) {
            print_usage();
            return false;
        }
        if (std::string_view(argv[3]) == "-") {
            std::printf("Error: test writes its output to a file; name a file such as ./- to "
                        "write one named -\n");
            return false;
        }
        codec_id_ = argv[1];
        filein_ = std::string_view(argv[2]) == "-" ? "/dev/stdin" : argv[2];
        fileout_ = argv[3];
        return true;
    }

    RunOutcome run(const Framework& framework) override {
        return run_encode_decode(framework, codec_id_, filein_, fileout_);
    }

  private:
    const char* codec_id_ = nullptr;
    const char* filein_ = nullptr;
    const char* fileout_ = nullptr;
};

} // namespace

std::FILE* message_stream() {
    return stdout;
}

int main(int argc, char* argv[]) {
    TestProgram program;
    return run_program(program, argc, argv);
}
