// The program flow that `test`, kwenc and kwdec share, driven with a program that records what
// it was asked to do: which parts run for each outcome, the exit codes, and the result lines.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program_main.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A program whose every part is recorded; parse, prepare and run answer as told.
class RecordingProgram final : public Program {
  public:
    bool takes_arguments = true;
    bool prepared = true;
    RunOutcome result;

    std::vector<std::string> calls;
    bool framework_was_running = false;

    const char* name() const override { return "recording"; }
    void print_usage_to_stdout() const override { calls_.push_back("usage"); }
    bool parse_arguments(int, char*[]) override {
        calls.push_back("parse");
        return takes_arguments;
    }
    bool prepare() override {
        calls.push_back("prepare");
        return prepared;
    }
    RunOutcome run(const Framework& framework) override {
        calls.push_back("run");
        // The run gets a running framework it can make its pool from.
        pj_pool_t* pool = framework.create_run_pool("recording");
        framework_was_running = framework.endpoint() != nullptr && pool != nullptr;
        if (pool != nullptr) pj_pool_release(pool);
        return result;
    }
    std::FILE* results_stream() const override { return results_.get(); }
    void print_more_results() const override {
        calls_.push_back("more results");
        std::fprintf(results_.get(), "More\n");
    }

    // The calls made, the const ones included.
    std::vector<std::string> all_calls() const {
        std::vector<std::string> all = calls;
        all.insert(all.end(), calls_.begin(), calls_.end());
        return all;
    }
    std::string results() const {
        std::fflush(results_.get());
        std::rewind(results_.get());
        std::string text;
        for (int c; (c = std::fgetc(results_.get())) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

  private:
    mutable std::vector<std::string> calls_;
    std::unique_ptr<std::FILE, FileCloser> results_{std::tmpfile()};
};

int run_with(RecordingProgram& program, std::vector<std::string> args) {
    args.insert(args.begin(), "recording");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return run_program(program, static_cast<int>(args.size()), argv.data());
}

TEST(ProgramMain, EachOutcomeRunsItsPartsAndGivesItsExitCode) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool takes_arguments;
        bool prepared;
        pj_status_t run_status;
        int exit_code;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> all_parts = {"parse", "prepare", "run", "more results"};
    for (const Case& c : {
             Case{"help", {"--help"}, true, true, PJ_SUCCESS, 0, {"usage"}},
             Case{"refused command line", {"a"}, false, true, PJ_SUCCESS, kExitUsage, {"parse"}},
             Case{"refused preparation",
                  {"a"},
                  true,
                  false,
                  PJ_SUCCESS,
                  kExitRunFailed,
                  {"parse", "prepare"}},
             Case{"failed run",
                  {"a"},
                  true,
                  true,
                  PJ_ENOTFOUND,
                  kExitRunFailed,
                  {"parse", "prepare", "run"}},
             Case{"successful run", {"a", "b"}, true, true, PJ_SUCCESS, 0, all_parts},
         }) {
        RecordingProgram program;
        program.takes_arguments = c.takes_arguments;
        program.prepared = c.prepared;
        program.result.status = c.run_status;
        EXPECT_EQ(run_with(program, c.args), c.exit_code) << c.what;
        EXPECT_EQ(program.all_calls(), c.calls) << c.what;
        const auto called = [&](const char* part) {
            return std::ranges::count(c.calls, part) != 0;
        };
        if (called("run")) {
            EXPECT_TRUE(program.framework_was_running) << c.what;
        }
        // Result lines come only with the program's own, after a successful run.
        if (!called("more results")) {
            EXPECT_EQ(program.results(), "") << c.what;
        }
    }
}

TEST(ProgramMain, SuccessLinesGiveTheRunsDurationThenTheProgramsOwn) {
    RecordingProgram program;
    program.result.duration_ms = 61'005;
    ASSERT_EQ(run_with(program, {"a"}), 0);
    EXPECT_TRUE(program.framework_was_running);
    const std::string results = program.results();
    ASSERT_TRUE(results.starts_with("\nSuccess\nDuration: 61s.005\nTime: ")) << results;
    EXPECT_TRUE(results.ends_with("\nMore\n")) << results;
}

// The framework can be started again after a teardown, as every program start does in one test
// process; stopping twice is harmless.
TEST(ProgramMain, FrameworkStartsAgainAfterStop) {
    Framework framework;
    ASSERT_EQ(framework.start(), PJ_SUCCESS);
    framework.stop();
    framework.stop();
    EXPECT_EQ(framework.endpoint(), nullptr);
    ASSERT_EQ(framework.start(), PJ_SUCCESS);
    EXPECT_NE(framework.endpoint(), nullptr);
}

} // namespace
