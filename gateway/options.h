// kwgate's settings: the command line and the `key = value` configuration file it may name, read
// into one record. Every option has a key of the same name; the command line wins over the file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kwgate {

struct HostPort {
    std::string host;
    unsigned port = 0;
    std::string text() const; // "host:port", brackets around an IPv6 host
};

struct GatewayOptions {
    HostPort local_listen;
    HostPort link_listen;
    std::optional<HostPort> link_peer;  // where calls arriving on the local side go
    std::optional<HostPort> local_peer; // where calls arriving on the link side go
    std::string mode = "KWAV6";         // the link's codec, as its encoding name
    std::vector<std::string> fallbacks; // offered after mode, in this order
    unsigned max_calls = 32;            // pairs of legs up at once
    bool max_calls_given = false;       // set by an option, not the default
    std::string hrir;                   // the 3D modes' response file; empty: the factory's default
    unsigned rtp_port = 0;              // first RTP port; 0 lets the system choose
    unsigned jitter_ms = 0;             // fixed jitter buffer delay; 0 keeps pjmedia's adaptive one
    unsigned media_timeout = 30;        // seconds a leg may receive no RTP or RTCP; 0: no limit
    int log_level = 1;                  // pjsip's own log level
    std::string ready_file;             // written with "ready\n" once both transports listen
};

// What the command line asks for: a run, the help or version text, or a refusal with its reason.
struct ParsedCommandLine {
    enum class Action { run, help, version, error } action = Action::run;
    GatewayOptions options;
    std::string error;
};

ParsedCommandLine parse_command_line(int argc, const char* const argv[]);

std::string usage_text();

} // namespace kwgate
