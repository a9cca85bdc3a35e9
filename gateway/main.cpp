// kwgate: a SIP gateway that carries ordinary calls over a KW link. Reads its settings, starts
// pjsua, polls SIP and RTP on this thread until SIGTERM or SIGINT, then ends every call with BYE
// and exits 0. Exit 2: bad options or configuration; 1: the gateway could not start.
#include "gateway/event_log.h"
#include "gateway/gateway.h"
#include "gateway/options.h"
#include "gateway/user_agent.h"

#include <kwcodec/kwcodec.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = &request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Written to a temporary name and renamed, so that a reader never sees it half written.
bool write_ready_file(const std::string& path) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!(file << "ready\n")) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// "8000 Hz, 40 ms": the conference bridge's clock, which every leg is converted to.
std::string bridge_format() {
    pjsua_conf_port_info info;
    if (pjsua_conf_get_port_info(0, &info) != PJ_SUCCESS) return "unknown";
    return std::to_string(info.clock_rate) + " Hz, " +
           std::to_string(info.samples_per_frame * 1000 / info.clock_rate) + " ms";
}

// Where a side listens, its port as bound (an option may give 0).
std::string listening(kwgate::Gateway& gateway, kwgate::Side side) {
    char text[PJ_INET6_ADDRSTRLEN + 10];
    pj_sockaddr_print(&gateway.endpoint(side).address, text, sizeof text, 3);
    return text;
}

// The most call pairs this build of pjsua can hold (two calls each).
constexpr unsigned kPairLimit = PJSUA_MAX_CALLS / 2;

int run(kwgate::GatewayOptions options) {
    if (options.max_calls > kPairLimit) {
        if (options.max_calls_given) {
            std::fprintf(stderr,
                         "kwgate: max_calls %u: this build of pjsua holds at most %u calls "
                         "(PJSUA_MAX_CALLS %d, two per call)\n",
                         options.max_calls, kPairLimit, PJSUA_MAX_CALLS);
            return 2;
        }
        options.max_calls = kPairLimit;
    }
    pj_log_set_level(options.log_level); // pjsip's lines before pjsua takes its settings
    kwgate::Gateway gateway(options);
    gateway.set_max_pairs(options.max_calls);
    bool usage_error = false;
    const std::string error = kwgate::start_user_agent(gateway, usage_error);
    if (!error.empty()) {
        std::fprintf(stderr, "kwgate: %s\n", error.c_str());
        pjsua_destroy();
        return usage_error ? 2 : 1;
    }
    std::string codecs;
    for (const std::string& name : gateway.link_codecs())
        codecs += (codecs.empty() ? "" : ",") + name;
    const auto peer = [](const std::optional<kwgate::HostPort>& p) {
        return p ? p->text() : std::string("none");
    };
    kwgate::log_event(
        "started " KWGATE_VERSION ": local " + listening(gateway, kwgate::Side::local) +
        " -> link peer " + peer(options.link_peer) + ", link " +
        listening(gateway, kwgate::Side::link) + " -> local peer " + peer(options.local_peer) +
        ", link codecs " + codecs + ", bridge " + bridge_format() + ", max " +
        std::to_string(options.max_calls) + " call(s), media timeout " +
        (options.media_timeout ? std::to_string(options.media_timeout) + " s" : "off"));
    if (!options.ready_file.empty() && !write_ready_file(options.ready_file)) {
        std::fprintf(stderr, "kwgate: cannot write %s\n", options.ready_file.c_str());
        pjsua_destroy();
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    auto next_media_check = Clock::now();
    while (!stop_requested) {
        const pj_time_val wait{0, 20};
        pjsua_handle_events(static_cast<unsigned>(PJ_TIME_VAL_MSEC(wait)));
        if (const auto now = Clock::now(); now >= next_media_check) {
            gateway.end_silent_calls(now);
            next_media_check = now + std::chrono::seconds(1);
        }
    }
    gateway.stop();
    // The BYEs and refusals go out at once; their answers are waited for a little, never longer
    // than five seconds.
    for (int round = 0; round < 250 && gateway.pair_count() > 0; ++round)
        pjsua_handle_events(20);
    for (int round = 0; round < 10; ++round)
        pjsua_handle_events(10);
    pjsua_destroy();
    kwgate::log_event("stopped");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    install_signal_handlers();
    const kwgate::ParsedCommandLine parsed = kwgate::parse_command_line(argc, argv);
    switch (parsed.action) {
    case kwgate::ParsedCommandLine::Action::help:
        std::fputs(kwgate::usage_text().c_str(), stdout);
        return 0;
    case kwgate::ParsedCommandLine::Action::version:
        std::printf("kwgate %s (kwcodec %s, pjproject %s)\n", KWGATE_VERSION, kw_version_string(),
                    pj_get_version());
        return 0;
    case kwgate::ParsedCommandLine::Action::error:
        std::fprintf(stderr, "kwgate: %s\n%s", parsed.error.c_str(),
                     kwgate::usage_text().substr(0, kwgate::usage_text().find("\n\n") + 1).c_str());
        return 2;
    case kwgate::ParsedCommandLine::Action::run:
        break;
    }
    return run(parsed.options);
}
