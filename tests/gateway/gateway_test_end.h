// The two ends of the calls the gateway tests make, in one pjsua user agent on 127.0.0.1: it
// calls out playing a WAV file, answers what comes back and records it, on a conference bridge
// the test ticks itself; and the kwgate programs it calls through, started as an operator starts
// them and stopped with SIGTERM.
#pragma once

#include <pjsua-lib/pjsua.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/pjsua_test_agent.h"

// What the end's callbacks saw; written on pjsua's threads, read by the test.
struct EndRecord : PlayRecordCalls {
    std::atomic<int> caller_final_status{0}; // the caller's last status once it disconnected
    std::atomic<bool> caller_disconnected{false};
    std::atomic<int> calls_disconnected{0};
    std::atomic<int> byes_received{0}; // calls the far side ended with a BYE
};

// The end's settings: the bridge's rate, and the only codec it offers and takes.
struct EndSettings {
    unsigned rate = 8000;
    const char* codec = "PCMU/8000/1";
    unsigned jitter_ms = 300;
};

// Starts the user agent; its SIP port, or 0 on failure. The bridge's master port is returned
// through bridge: the test ticks it, 10 ms a tick.
unsigned start_end(const EndSettings& settings, EndRecord& record, pjsua_acc_id& account,
                   pjmedia_port*& bridge);

// Offers only codecs whose identifiers start with `codec` from now on.
bool offer_only(const char* codec);

// Calls sip:far@127.0.0.1:port; the call id, or PJSUA_INVALID_ID.
pjsua_call_id call_port(pjsua_acc_id account, unsigned port);

// A UDP port on 127.0.0.1 that was free a moment ago.
unsigned free_udp_port();

// One kwgate process, its output in a log file; killed if still running when destroyed.
class GatewayProcess {
  public:
    GatewayProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log);
    ~GatewayProcess();
    GatewayProcess(const GatewayProcess&) = delete;
    GatewayProcess& operator=(const GatewayProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Sends SIGTERM and waits for the exit: its exit code, or -1 when it did not exit normally
    // or within a minute.
    int terminate();
    // Waits for the exit without asking for it: its exit code, as terminate gives it.
    int exit_code();
    // Kills it with SIGKILL, as a machine lost: nothing it holds is ended.
    void lose();
    std::string log() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

// "--local-listen 127.0.0.1:PORT" and the like, as kwgate takes them.
std::string loopback(unsigned port);
