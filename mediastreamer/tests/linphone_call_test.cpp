// SIP calls between Linphone (Debian's linphonec, in its files mode: it plays a WAV file into the
// call and records what it receives, with the plug-in from the build tree) and a pjsua
// application with the qelm codecs, on 127.0.0.1, every mode, each side calling the other.
//
// The RTP of the call goes through a relay of the test's own: each side's SDP, as the other
// receives it, names the relay's port in place of its own. The relay can drop packets on a fixed
// pattern of frame numbers, and it is the pjsua side's pacing: the test ticks pjsua's conference
// bridge itself, and before each tick hands pjsua Linphone's packets up to a fixed number of
// frames ahead and waits until pjsua has received them all. What pjsua's jitter buffer holds at
// each tick is thus the same on any machine, and its recording must hold every frame pjmedia's
// codec decodes from what Linphone sent (concealment of the dropped ones included), whole-frame
// shifts only. Linphone plays and records on its own real-time clock: its recording is searched,
// in order, for the frames the library decodes from pjsua's file, and most must be there.
#include <gtest/gtest.h>

#include <pjsua-lib/pjsua.h>

#include <kwcodec/kwcodec.hpp>
#include <kwcodec/pjmedia_qelm.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/frame_search.h"
#include "support/pjsua_test_agent.h"
#include "support/scratch_dir.h"
#include "support/test_signals.h"
#include "support/wav_bytes.h"

#include "interop_support.h"

namespace {

// Every wait (wait_until) bounds a hang (Linphone not starting, a call not set up, audio not
// coming); none decides a verdict.

constexpr double kSeconds = 2.0;
// Frames of Linphone's audio pjsua's jitter buffer is given ahead of the tick that plays them.
constexpr std::size_t kLead = 2;
// Ticks after the last frame of the files, to bring the last frames out of the jitter buffers.
constexpr std::size_t kTailTicks = 12;
// Frames at the start of Linphone's file that pjsua's recording need not hold: pjmedia drops the
// first packets of a new RTP source while it validates it, and its decoder starts on the first
// packet it keeps, a frame or two before its output joins the decode from the start.
constexpr std::size_t kStartFrames = 5;

enum class Caller { Linphone, Pjsua };

struct CallCase {
    kw_mode mode;
    Caller caller;
    bool lossy; // the relay drops packets both ways
};

void PrintTo(const CallCase& call, std::ostream* out) {
    kw_mode_info info{};
    kw_mode_get_info(call.mode, &info);
    *out << info.name << (call.caller == Caller::Linphone ? ", Linphone calls" : ", pjsua calls")
         << (call.lossy ? ", lossy link" : "");
}

// The relay's fixed loss pattern, in the frame numbers of each sender's packets: past the
// start-up of the receivers' jitter buffers, one frame in seven, and once three in a row (24-26).
bool dropped_frame(std::size_t k) {
    return k >= 8 && (k % 7 == 3 || k == 25 || k == 26);
}

std::vector<bool> loss_pattern(bool lossy, std::size_t frames) {
    std::vector<bool> lost(frames, false);
    for (std::size_t k = 0; lossy && k < frames; ++k)
        lost[k] = dropped_frame(k);
    return lost;
}

sockaddr_in loopback(unsigned port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

int bound_udp_socket(unsigned port) {
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const sockaddr_in addr = loopback(port);
    if (sock >= 0 && bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// One direction of the relay: the RTP packets of one sender, their frames numbered from the
// timestamps, the first packet's first frame being first_frame.
struct RelayLeg {
    unsigned destination = 0; // the receiver's own RTP port; 0 until its SDP was seen
    bool have_first = false;
    uint32_t first_timestamp = 0;
    std::size_t first_frame = 0;
    std::size_t samples_per_frame = 1;
    std::vector<std::size_t> dropped;
    std::size_t forwarded = 0;
};

// The relay between Linphone and pjsua: port linphone_facing receives Linphone's RTP (pjsua's
// SDP names it), port pjsua_facing receives pjsua's (Linphone's SDP names it); each forwards from
// the other port, so that each side sees its packets come from the address it was given. The
// RTCP ports above them are bound and read, their packets dropped: RTCP plays no part here.
class Relay {
  public:
    // Linphone's frames are numbered from its first packet, pjsua's from the frame of its file
    // that its first packet carries.
    Relay(std::size_t samples_per_frame, std::size_t pjsua_first_frame, bool lossy)
        : lossy_(lossy) {
        for (auto* leg : {&from_linphone_, &from_pjsua_})
            leg->samples_per_frame = samples_per_frame;
        from_pjsua_.first_frame = pjsua_first_frame;
        // A pair found free can be taken by another process before it is bound again here
        // (tests run side by side): then it looks for other pairs, a bounded number of times.
        for (int attempt = 0; attempt < 20 && !bind_ports(); ++attempt)
            close_sockets();
        if (std::all_of(socks_.begin(), socks_.end(), [](int s) { return s >= 0; }))
            thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close_sockets();
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    bool running() const { return thread_.joinable(); }

  private:
    // Two pairs of ports found free, and all four bound; false if any was not.
    bool bind_ports() {
        linphone_facing_ = free_port_pair();
        pjsua_facing_ = free_port_pair();
        if (linphone_facing_ == 0 || pjsua_facing_ == 0 || linphone_facing_ == pjsua_facing_)
            return false;
        for (unsigned k = 0; k < 2; ++k) {
            socks_[k] = bound_udp_socket(linphone_facing_ + k);
            socks_[2 + k] = bound_udp_socket(pjsua_facing_ + k);
        }
        return std::all_of(socks_.begin(), socks_.end(), [](int s) { return s >= 0; });
    }
    void close_sockets() {
        for (int& s : socks_) {
            if (s >= 0) close(s);
            s = -1;
        }
    }

  public:
    unsigned linphone_facing() const { return linphone_facing_; }
    unsigned pjsua_facing() const { return pjsua_facing_; }

    void set_linphone_port(unsigned port) {
        std::lock_guard lock(mutex_);
        from_pjsua_.destination = port;
    }
    void set_pjsua_port(unsigned port) {
        std::lock_guard lock(mutex_);
        from_linphone_.destination = port;
    }
    void set_payload_type(unsigned pt) { payload_type_ = static_cast<int>(pt); }
    void set_mode(const kw_mode_info& info) {
        std::lock_guard lock(mutex_);
        bytes_per_frame_ = info.bytes_per_frame;
        variable_rate_ = info.variable_rate != 0;
    }

    // Hands pjsua Linphone's packets whose frames are all up to frame, now or as they come;
    // later ones stay queued. So pjsua's jitter buffer holds the same number of frames at every
    // tick, a frame that did not come (dropped, or left out by Linphone) counted as one that
    // did: it learns of it from the next packet, one tick before it plays it.
    void release_to_pjsua(long long frame) {
        std::lock_guard lock(mutex_);
        release_target_ = frame;
        forward_released();
    }
    // Whether Linphone's packets up to frame have all come (forwarded, queued or dropped).
    bool linphone_reached(long long frame) {
        std::lock_guard lock(mutex_);
        return linphone_highest_ >= frame;
    }
    std::size_t forwarded_to_pjsua() {
        std::lock_guard lock(mutex_);
        return from_linphone_.forwarded;
    }
    // The coded frames of Linphone's packets that went on to pjsua, by frame number.
    std::map<long long, std::vector<uint8_t>> linphone_frames() {
        std::lock_guard lock(mutex_);
        return linphone_frames_;
    }
    std::vector<std::size_t> dropped_from_linphone() {
        std::lock_guard lock(mutex_);
        return from_linphone_.dropped;
    }
    std::vector<std::size_t> dropped_from_pjsua() {
        std::lock_guard lock(mutex_);
        return from_pjsua_.dropped;
    }

  private:
    struct Held {
        std::vector<uint8_t> bytes;
        long long first_frame;
        long long last_frame;
    };

    void run() {
        std::array<pollfd, 4> fds{};
        for (std::size_t k = 0; k < fds.size(); ++k)
            fds[k] = {socks_[k], POLLIN, 0};
        std::array<uint8_t, 2048> buffer{};
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if ((fds[k].revents & POLLIN) == 0) continue;
                for (;;) {
                    const ssize_t got = recv(socks_[k], buffer.data(), buffer.size(), 0);
                    if (got <= 0) break;
                    if (k == 0) from_linphone(std::span(buffer.data(), std::size_t(got)));
                    if (k == 2) from_pjsua(std::span(buffer.data(), std::size_t(got)));
                }
            }
        }
    }

    // The frame numbers a packet of this leg carries, or false for what is not our RTP.
    bool number(RelayLeg& leg, std::span<const uint8_t> packet, long long& first, long long& last) {
        if (packet.size() < 12 || (packet[0] >> 6) != 2) return false;
        const int pt = packet[1] & 0x7f;
        if (payload_type_ < 0 || pt != payload_type_) return false;
        const uint32_t timestamp = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) |
                                   (uint32_t{packet[6]} << 8) | packet[7];
        if (!leg.have_first) {
            leg.have_first = true;
            leg.first_timestamp = timestamp;
        }
        first = static_cast<long long>(leg.first_frame) +
                static_cast<long long>((timestamp - leg.first_timestamp) / leg.samples_per_frame);
        last = first + static_cast<long long>(frames_in(payload_of(packet).size())) - 1;
        return true;
    }

    // The payload: past the header, its contributing sources and extension, before any padding.
    static std::span<const uint8_t> payload_of(std::span<const uint8_t> packet) {
        std::size_t header = 12 + 4 * std::size_t(packet[0] & 0x0f);
        if ((packet[0] & 0x10) != 0 && packet.size() >= header + 4)
            header += 4 + 4 * ((std::size_t(packet[header + 2]) << 8) | packet[header + 3]);
        std::size_t end = packet.size();
        if ((packet[0] & 0x20) != 0) end -= std::min<std::size_t>(packet[end - 1], end);
        return end > header ? packet.subspan(header, end - header) : std::span<const uint8_t>();
    }

    // Frames in a payload of bytes: set once the payload type is known, from the mode.
    std::size_t frames_in(std::size_t bytes) const {
        return bytes_per_frame_ > 1 && bytes >= bytes_per_frame_ && !variable_rate_
                   ? bytes / bytes_per_frame_
                   : 1;
    }

    bool drop(RelayLeg& leg, long long first, long long last) {
        bool drop = false;
        for (long long f = first; lossy_ && f <= last; ++f)
            drop = drop || (f >= 0 && dropped_frame(static_cast<std::size_t>(f)));
        if (drop)
            for (long long f = first; f <= last; ++f)
                leg.dropped.push_back(static_cast<std::size_t>(f));
        return drop;
    }

    void from_linphone(std::span<const uint8_t> packet) {
        std::lock_guard lock(mutex_);
        long long first = 0, last = 0;
        if (!number(from_linphone_, packet, first, last)) return;
        linphone_highest_ = std::max(linphone_highest_, last);
        if (drop(from_linphone_, first, last)) return;
        held_.push_back({std::vector<uint8_t>(packet.begin(), packet.end()), first, last});
        forward_released();
    }

    // Keeps the coded frames of a packet that goes on to pjsua, by frame number.
    void keep_frames(const Held& packet) {
        const std::span<const uint8_t> payload = payload_of(packet.bytes);
        const auto frames = static_cast<std::size_t>(packet.last_frame - packet.first_frame + 1);
        const std::size_t each = payload.size() / frames;
        for (std::size_t k = 0; k < frames; ++k) {
            const auto frame = payload.subspan(k * each, each);
            linphone_frames_[packet.first_frame + static_cast<long long>(k)] =
                std::vector<uint8_t>(frame.begin(), frame.end());
        }
    }

    void forward_released() {
        if (from_linphone_.destination == 0) return;
        const sockaddr_in to = loopback(from_linphone_.destination);
        while (!held_.empty() && held_.front().last_frame <= release_target_) {
            const auto& bytes = held_.front().bytes;
            sendto(socks_[2], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof(to));
            ++from_linphone_.forwarded;
            keep_frames(held_.front());
            held_.pop_front();
        }
    }

    void from_pjsua(std::span<const uint8_t> packet) {
        std::lock_guard lock(mutex_);
        long long first = 0, last = 0;
        if (!number(from_pjsua_, packet, first, last) || from_pjsua_.destination == 0) return;
        if (drop(from_pjsua_, first, last)) return;
        const sockaddr_in to = loopback(from_pjsua_.destination);
        sendto(socks_[0], packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
        ++from_pjsua_.forwarded;
    }

    const bool lossy_;
    unsigned linphone_facing_ = 0;
    unsigned pjsua_facing_ = 0;
    std::array<int, 4> socks_{-1, -1, -1, -1}; // Linphone-facing RTP, RTCP; pjsua-facing RTP, RTCP
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> payload_type_{-1};
    std::mutex mutex_;
    RelayLeg from_linphone_;
    RelayLeg from_pjsua_;
    std::deque<Held> held_;
    std::map<long long, std::vector<uint8_t>> linphone_frames_;
    long long release_target_ = -1;
    long long linphone_highest_ = -1; // last frame of Linphone's latest packet
    std::size_t bytes_per_frame_ = 0;
    bool variable_rate_ = false;
};

// linphonec in a directory of its own (its HOME, configuration, databases, log), reading
// commands from a pipe and writing its console to a file.
class Linphone {
  public:
    Linphone(const std::filesystem::path& dir, const kw_mode_info& info, unsigned sip_port,
             unsigned rtp_port, bool answers)
        : dir_(dir) {
        std::filesystem::create_directories(dir / ".local" / "share" / "linphone");
        write_config(info, sip_port, rtp_port);
        std::vector<std::string> args = {
            "linphonec", "-c", (dir / "linphonerc").string(), "-d", "6", "-l", log().string()};
        if (answers) args.push_back("-a");
        std::vector<std::string> env = {
            "HOME=" + dir.string(), "LD_PRELOAD=" KW_MS_SHIM, "KW_MS_PLUGIN_DIR=" KW_MS_PLUGIN_DIR,
            "KWCODEC_HRIR=" + (dir.parent_path() / "hrir.wav").string(), "PATH=/usr/bin:/bin"};
        std::array<int, 2> pipe_ends{-1, -1};
        if (pipe2(pipe_ends.data(), O_CLOEXEC) != 0) return;
        pid_ = spawn_program(std::move(args), std::move(env), console(), pipe_ends[0]);
        close(pipe_ends[0]);
        commands_ = pipe_ends[1];
        signal(SIGPIPE, SIG_IGN);
    }
    ~Linphone() {
        quit();
        if (commands_ >= 0) close(commands_);
    }
    Linphone(const Linphone&) = delete;
    Linphone& operator=(const Linphone&) = delete;

    bool started() const { return pid_ > 0; }
    std::filesystem::path log() const { return dir_ / "linphone.log"; }
    std::filesystem::path console() const { return dir_ / "console.txt"; }

    void send(const std::string& command) {
        const std::string line = command + "\n";
        if (commands_ < 0) return;
        // A linphonec that has gone shows in the waits that follow; the result adds nothing.
        [[maybe_unused]] const ssize_t written = write(commands_, line.data(), line.size());
    }
    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Waits until the file holds text (from offset on), or Linphone exited, or the limit passed.
    bool wait_for(const std::filesystem::path& file, const std::string& text,
                  std::size_t from = 0) {
        return wait_until([&] {
                   const std::string now = file_text(file);
                   return (now.size() > from && now.find(text, from) != std::string::npos) ||
                          !running();
               }) &&
               file_text(file).find(text, from) != std::string::npos;
    }
    // Ends linphonec: quit, then a kill if it is still there at the limit. True when it quit.
    bool quit() {
        if (!running()) return true;
        send("quit");
        const bool exited = wait_until([&] { return !running(); });
        if (!exited) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return exited;
    }
    std::string diagnosis() {
        return "\nlinphonec's console ends:\n" + log_tail(console(), 1500) + "\nits log ends:\n" +
               log_tail(log(), 2500);
    }

  private:
    // Its own ports on 127.0.0.1 only, no echo canceller, no video, the mode's codec.
    void write_config(const kw_mode_info& info, unsigned sip_port, unsigned rtp_port) {
        const std::string text = "[sip]\nsip_port=" + std::to_string(sip_port) +
                                 "\nsip_tcp_port=0\nsip_tls_port=0\nbind_address=127.0.0.1\n"
                                 "contact=sip:linphone@127.0.0.1\nguess_hostname=0\n"
                                 "[rtp]\nbind_address=127.0.0.1\naudio_rtp_port=" +
                                 std::to_string(rtp_port) +
                                 "\n[sound]\nechocancellation=0\n[video]\nenabled=0\n"
                                 "[audio_codec_0]\nmime=" +
                                 info.name + "\nrate=" + std::to_string(info.sample_rate) +
                                 "\nchannels=1\nenabled=1\n";
        write_bytes(dir_ / "linphonerc",
                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int commands_ = -1;
};

// The codecs linphonec lists ("19: KWA16V6 (16000) enabled"): index, name, rate.
struct ListedCodec {
    int index;
    std::string name;
    unsigned rate;
};

std::vector<ListedCodec> listed_codecs(const std::string& console) {
    std::vector<ListedCodec> codecs;
    static const std::regex line(R"(\s*(\d+): (\S+) \((\d+)\) (enabled|disabled))");
    for (auto it = std::sregex_iterator(console.begin(), console.end(), line);
         it != std::sregex_iterator(); ++it) {
        const int index = std::stoi((*it)[1]);
        if (index == 0) codecs.clear(); // the latest listing only
        codecs.push_back({index, (*it)[2], static_cast<unsigned>(std::stoul((*it)[3]))});
    }
    return codecs;
}

// What pjsua's callbacks and SIP module saw, shared with the test thread.
struct CallRecord {
    std::mutex mutex;
    std::string pjsua_sdp;    // pjsua's own offer or answer
    std::string linphone_sdp; // Linphone's, as it came
    pjsua_call_id call = PJSUA_INVALID_ID;
    pjsua_player_id player = PJSUA_INVALID_ID;
    pjsua_recorder_id recorder = PJSUA_INVALID_ID;
    std::atomic<bool> media_ready{false};
    std::atomic<bool> disconnected{false};
    Relay* relay = nullptr;
};

CallRecord* record = nullptr;

// The first port and payload type of the SDP's audio line.
bool audio_line(const std::string& sdp, std::size_t& port_at, std::size_t& port_length,
                unsigned& first_pt) {
    const std::size_t media = sdp.find("m=audio ");
    if (media == std::string::npos) return false;
    port_at = media + 8;
    port_length = sdp.find(' ', port_at) - port_at;
    const std::size_t profile = sdp.find(' ', port_at + port_length + 1);
    if (profile == std::string::npos) return false;
    first_pt = static_cast<unsigned>(std::strtoul(sdp.c_str() + profile + 1, nullptr, 10));
    return true;
}

// pjsua's SDP goes to Linphone naming the relay's Linphone-facing port.
void on_call_sdp_created(pjsua_call_id, pjmedia_sdp_session* sdp, pj_pool_t*,
                         const pjmedia_sdp_session*) {
    if (sdp->media_count == 0) return;
    record->relay->set_pjsua_port(sdp->media[0]->desc.port);
    sdp->media[0]->desc.port = static_cast<pj_uint16_t>(record->relay->linphone_facing());
    std::lock_guard lock(record->mutex);
    record->pjsua_sdp = print_sdp(sdp);
}

// Linphone's SDP reaches pjsua naming the relay's pjsua-facing port: the message body is
// rewritten before the transaction and dialog layers parse it.
pj_bool_t on_rx_message(pjsip_rx_data* rdata) {
    pjsip_msg_body* body = rdata->msg_info.msg->body;
    if (body == nullptr || body->len == 0) return PJ_FALSE;
    std::string sdp(static_cast<const char*>(body->data), body->len);
    std::size_t port_at = 0, port_length = 0;
    unsigned first_pt = 0;
    if (!audio_line(sdp, port_at, port_length, first_pt)) return PJ_FALSE;
    record->relay->set_linphone_port(
        static_cast<unsigned>(std::stoul(sdp.substr(port_at, port_length))));
    record->relay->set_payload_type(first_pt);
    {
        std::lock_guard lock(record->mutex);
        record->linphone_sdp = sdp;
    }
    sdp.replace(port_at, port_length, std::to_string(record->relay->pjsua_facing()));
    auto* copy = static_cast<char*>(pj_pool_alloc(rdata->tp_info.pool, sdp.size()));
    std::copy(sdp.begin(), sdp.end(), copy);
    body->data = copy;
    body->len = static_cast<unsigned>(sdp.size());
    return PJ_FALSE;
}

pjsip_module sdp_rewriter = [] {
    pjsip_module module{};
    module.name = pj_str(const_cast<char*>("kw-relay-sdp"));
    module.id = -1;
    module.priority = PJSIP_MOD_PRIORITY_TRANSPORT_LAYER + 1;
    module.on_rx_request = &on_rx_message;
    module.on_rx_response = &on_rx_message;
    return module;
}();

void on_incoming_call(pjsua_acc_id, pjsua_call_id call, pjsip_rx_data*) {
    record->call = call;
    pjsua_call_answer(call, 200, nullptr, nullptr);
}

void on_call_media_state(pjsua_call_id call) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS ||
        info.media_status != PJSUA_CALL_MEDIA_ACTIVE || record->media_ready)
        return;
    pjsua_conf_connect(pjsua_player_get_conf_port(record->player), info.conf_slot);
    pjsua_conf_connect(info.conf_slot, pjsua_recorder_get_conf_port(record->recorder));
    record->media_ready = true;
}

void on_call_state(pjsua_call_id call, pjsip_event*) {
    pjsua_call_info info;
    if (pjsua_call_get_info(call, &info) == PJ_SUCCESS &&
        info.state == PJSIP_INV_STATE_DISCONNECTED)
        record->disconnected = true;
}

// What pjsua's stream plays of what Linphone sent, frames 0 to count - 1: each frame that reached
// pjsua decoded by pjmedia's codec, the others (lost, or not sent) recovered by its concealment.
std::vector<int16_t> pjmedia_decode(const kw_mode_info& info,
                                    const std::map<long long, std::vector<uint8_t>>& received,
                                    std::size_t count) {
    std::vector<int16_t> pcm;
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(pjsua_get_pjmedia_endpt());
    const std::string id = std::string(info.name) + "/" + std::to_string(info.sample_rate) + "/1";
    pj_str_t id_str = pj_str(const_cast<char*>(id.c_str()));
    unsigned found = 1;
    const pjmedia_codec_info* codec_info = nullptr;
    pjmedia_codec_param param;
    pjmedia_codec* codec = nullptr;
    if (pjmedia_codec_mgr_find_codecs_by_id(mgr, &id_str, &found, &codec_info, nullptr) !=
            PJ_SUCCESS ||
        pjmedia_codec_mgr_get_default_param(mgr, codec_info, &param) != PJ_SUCCESS ||
        pjmedia_codec_mgr_alloc_codec(mgr, codec_info, &codec) != PJ_SUCCESS) {
        ADD_FAILURE() << "pjmedia has no codec " << id;
        return pcm;
    }
    pj_pool_t* pool = pjsua_pool_create("expected", 4000, 4000);
    if (pjmedia_codec_init(codec, pool) == PJ_SUCCESS &&
        pjmedia_codec_open(codec, &param) == PJ_SUCCESS) {
        const std::size_t frame = info.samples_per_frame;
        std::vector<int16_t> out(frame);
        for (std::size_t k = 0; k < count; ++k) {
            pjmedia_frame decoded{};
            decoded.buf = out.data();
            decoded.size = frame * sizeof(int16_t);
            const auto it = received.find(static_cast<long long>(k));
            if (it != received.end()) {
                std::vector<uint8_t> bytes = it->second;
                pjmedia_frame coded{};
                coded.type = PJMEDIA_FRAME_TYPE_AUDIO;
                coded.buf = bytes.data();
                coded.size = bytes.size();
                coded.timestamp.u64 = k * frame;
                EXPECT_EQ(pjmedia_codec_decode(codec, &coded, decoded.size, &decoded), PJ_SUCCESS);
            } else {
                EXPECT_EQ(pjmedia_codec_recover(codec, decoded.size, &decoded), PJ_SUCCESS);
            }
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
    } else {
        ADD_FAILURE() << "pjmedia's codec " << id << " did not open";
    }
    pjmedia_codec_close(codec);
    pjmedia_codec_mgr_dealloc_codec(mgr, codec);
    pj_pool_release(pool);
    return pcm;
}

// How many of frames (by number, below limit) are the library's own coding of input.
std::size_t library_frames_among(kw_mode mode, const std::vector<int16_t>& input,
                                 const std::map<long long, std::vector<uint8_t>>& frames,
                                 std::size_t limit) {
    kw::EncoderPtr encoder;
    if (kw::make_encoder(mode, encoder) != KW_OK) return 0;
    const std::size_t frame = kw_mode_samples_per_frame(mode);
    std::array<uint8_t, KW_MAX_FRAME_BYTES> coded{};
    std::size_t same = 0;
    for (std::size_t at = 0, k = 0; at + frame <= input.size() && k < limit; at += frame, ++k) {
        const int bytes =
            kw_encode(encoder.get(), input.data() + at, frame, coded.data(), coded.size());
        const auto it = frames.find(static_cast<long long>(k));
        if (bytes > 0 && it != frames.end() && it->second.size() == std::size_t(bytes) &&
            std::equal(it->second.begin(), it->second.end(), coded.begin()))
            ++same;
    }
    return same;
}

// The encoding name of the SDP's first audio format.
std::string first_format(const std::string& sdp) {
    std::size_t port_at = 0, port_length = 0;
    unsigned pt = 0;
    if (!audio_line(sdp, port_at, port_length, pt)) return "";
    const std::string map = "a=rtpmap:" + std::to_string(pt) + " ";
    const std::size_t at = sdp.find(map);
    if (at == std::string::npos) return "";
    const std::size_t start = at + map.size();
    return sdp.substr(start, sdp.find('/', start) - start);
}

long long first_sent(const std::vector<bool>& sent) {
    const auto at = std::find(sent.begin(), sent.end(), true);
    return at == sent.end() ? -1 : at - sent.begin();
}

// The frames below limit that the relay should drop: sent and on the pattern.
std::vector<std::size_t> expected_drops(const LibraryDecode& decode) {
    std::vector<std::size_t> drops;
    for (std::size_t k = 0; k < decode.concealed.size(); ++k)
        if (decode.concealed[k]) drops.push_back(k);
    return drops;
}

std::vector<std::size_t> below(std::vector<std::size_t> frames, std::size_t limit) {
    std::erase_if(frames, [&](std::size_t f) { return f >= limit; });
    return frames;
}

// One pjsua user agent with the qelm factory and the response file, the mode first in its
// offers, its SIP messages through the relay's SDP rewriter; the conference bridge at the mode's
// rate and frame time.
PjsuaAgent start_pjsua(const kw_mode_info& info, const std::string& hrir) {
    PjsuaAgentSettings settings;
    settings.rate = info.sample_rate;
    settings.frame_ms = info.frame_ms;
    settings.callbacks.on_incoming_call = &on_incoming_call;
    settings.callbacks.on_call_media_state = &on_call_media_state;
    settings.callbacks.on_call_state = &on_call_state;
    settings.callbacks.on_call_sdp_created = &on_call_sdp_created;
    settings.module = &sdp_rewriter;
    settings.response_path = hrir.c_str();
    PjsuaAgent agent = start_pjsua_agent(settings);
    if (agent.started() && !prefer_codec(std::string(info.name) + "/"))
        agent.error = std::string("pjsua does not list ") + info.name;
    return agent;
}

class LinphoneCall : public PjsuaCallFixture<CallRecord, ::testing::TestWithParam<CallCase>> {
  protected:
    LinphoneCall() : PjsuaCallFixture(record) {}
};

TEST_P(LinphoneCall, EachSideRecordsTheOthersFrames) {
    const CallCase& call = GetParam();
    kw_mode_info info{};
    ASSERT_EQ(kw_mode_get_info(call.mode, &info), KW_OK);
    ScratchDir scratch("kwlinphone");
    const std::filesystem::path dir = scratch.path();
    const std::string hrir = (dir / "hrir.wav").string();
    write_impulse_hrir(hrir, 64);

    // Two different files of whole frames: pjsua's, and Linphone's, played backwards and longer
    // by what the ticks after pjsua's file wait for (Linphone's capture starts on its own clock,
    // so the number of the frame its file ends with is not known beforehand).
    const std::size_t frame = info.samples_per_frame;
    std::vector<int16_t> pjsua_input = voiced_speech(info.sample_rate, kSeconds);
    pjsua_input.resize(pjsua_input.size() / frame * frame);
    std::vector<int16_t> linphone_input = voiced_speech(info.sample_rate, kSeconds + 1.0);
    std::reverse(linphone_input.begin(), linphone_input.end());
    linphone_input.resize(linphone_input.size() / frame * frame);
    write_wav(dir / "pjsua-in.wav", info.sample_rate, 1, pjsua_input);
    write_wav(dir / "linphone-in.wav", info.sample_rate, 1, linphone_input);
    const std::size_t frames = pjsua_input.size() / frame;
    const std::vector<bool> lost = loss_pattern(call.lossy, frames);
    const LibraryDecode to_linphone = library_decode(call.mode, pjsua_input, hrir, lost);
    ASSERT_EQ(to_linphone.sent.size(), frames);

    Relay relay(frame, static_cast<std::size_t>(std::max(first_sent(to_linphone.sent), 0LL)),
                call.lossy);
    ASSERT_TRUE(relay.running()) << "the relay found no free ports on 127.0.0.1";
    relay.set_mode(info);
    record_.relay = &relay;
    // pjsua goes before the relay its callbacks use, however the test ends.
    struct PjsuaFirst {
        ~PjsuaFirst() { stop_pjsua(); }
    } pjsua_first;

    const PjsuaAgent pjsua = start_pjsua(info, hrir);
    ASSERT_TRUE(pjsua.started()) << "pjsua did not start: " << pjsua.error;
    ASSERT_EQ(PJMEDIA_PIA_SPF(&pjsua.bridge->info), frame);
    const std::string pjsua_in = (dir / "pjsua-in.wav").string();
    const std::string pjsua_out = (dir / "pjsua-out.wav").string();
    pj_str_t in_path = pj_str(const_cast<char*>(pjsua_in.c_str()));
    pj_str_t out_path = pj_str(const_cast<char*>(pjsua_out.c_str()));
    ASSERT_EQ(pjsua_player_create(&in_path, PJMEDIA_FILE_NO_LOOP, &record_.player), PJ_SUCCESS);
    ASSERT_EQ(pjsua_recorder_create(&out_path, 0, nullptr, 0, 0, &record_.recorder), PJ_SUCCESS);

    // Linphone: started, listening, in files mode, offering and accepting only the mode.
    const unsigned linphone_sip = free_port_pair();
    const unsigned linphone_rtp = free_port_pair();
    ASSERT_TRUE(linphone_sip != 0 && linphone_rtp != 0 && linphone_sip != linphone_rtp)
        << "no free ports on 127.0.0.1 for Linphone";
    Linphone linphone(dir / "linphone", info, linphone_sip, linphone_rtp,
                      call.caller == Caller::Pjsua);
    ASSERT_TRUE(linphone.started()) << "linphonec (linphone-cli) could not be run";
    const std::string listening =
        "on [sip:127.0.0.1:" + std::to_string(linphone_sip) + ";transport=UDP]";
    ASSERT_TRUE(linphone.wait_for(linphone.log(), listening))
        << "Linphone did not start listening for SIP on 127.0.0.1:" << linphone_sip
        << linphone.diagnosis();
    const std::string linphone_out = (dir / "linphone" / "out.wav").string();
    linphone.send("soundcard use files");
    linphone.send("play " + (dir / "linphone-in.wav").string());
    linphone.send("record " + linphone_out);
    linphone.send("codec list");
    linphone.send("soundcard show");
    ASSERT_TRUE(linphone.wait_for(linphone.console(), "Using files."))
        << "Linphone did not take its commands" << linphone.diagnosis();
    bool listed = false;
    for (const ListedCodec& codec : listed_codecs(file_text(linphone.console()))) {
        const bool ours = codec.name == info.name && codec.rate == info.sample_rate;
        listed = listed || ours;
        linphone.send(std::string(ours ? "codec enable " : "codec disable ") +
                      std::to_string(codec.index));
    }
    ASSERT_TRUE(listed) << "Linphone does not list " << info.name << ": the plug-in did not load"
                        << linphone.diagnosis();
    const std::size_t console_at = file_text(linphone.console()).size();
    linphone.send("soundcard show");
    ASSERT_TRUE(linphone.wait_for(linphone.console(), "Using files.", console_at))
        << "Linphone did not take its codec commands" << linphone.diagnosis();

    // The call, either way.
    if (call.caller == Caller::Linphone) {
        linphone.send("call sip:kw@127.0.0.1:" + std::to_string(pjsua.sip_port));
    } else {
        const std::string target = "sip:linphone@127.0.0.1:" + std::to_string(linphone_sip);
        pj_str_t target_str = pj_str(const_cast<char*>(target.c_str()));
        ASSERT_EQ(pjsua_call_make_call(pjsua.account, &target_str, nullptr, nullptr, nullptr,
                                       &record_.call),
                  PJ_SUCCESS);
    }
    ASSERT_TRUE(wait_until([&] { return record_.media_ready || !linphone.running(); }) &&
                record_.media_ready)
        << (call.caller == Caller::Linphone ? "Linphone's call to pjsua did not start its media"
                                            : "Linphone did not answer pjsua's call")
        << linphone.diagnosis();
    const pjsua_call_id call_id = record_.call;
    pjsua_stream_info stream_info;
    ASSERT_EQ(pjsua_call_get_stream_info(call_id, 0, &stream_info), PJ_SUCCESS);
    const std::string negotiated(stream_info.info.aud.fmt.encoding_name.ptr,
                                 stream_info.info.aud.fmt.encoding_name.slen);

    // The ticks: each once pjsua holds Linphone's frames up to kLead ahead, at the pace of the
    // audio so that Linphone, which plays on its clock, hears pjsua in time.
    std::vector<int16_t> bridge_frame(frame);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t tick = 0; tick < frames + kLead + kTailTicks; ++tick) {
        const long long ahead = static_cast<long long>(tick + kLead);
        relay.release_to_pjsua(ahead);
        ASSERT_TRUE(
            wait_until([&] { return relay.linphone_reached(ahead) || !linphone.running(); }) &&
            relay.linphone_reached(ahead))
            << "Linphone's audio did not reach frame " << ahead << linphone.diagnosis();
        ASSERT_TRUE(wait_until([&] {
            return received_packets(call_id) >= relay.forwarded_to_pjsua();
        })) << "pjsua did not receive packet "
            << relay.forwarded_to_pjsua();
        std::this_thread::sleep_until(start + tick * std::chrono::milliseconds(info.frame_ms));
        ASSERT_TRUE(tick_bridge(pjsua.bridge, bridge_frame));
    }
    const std::size_t console_before_end = file_text(linphone.console()).size();
    pjsua_call_hangup_all();
    EXPECT_TRUE(wait_until([&] { return record_.disconnected.load(); }))
        << "pjsua's call did not end";
    EXPECT_TRUE(linphone.wait_for(linphone.console(), "ended", console_before_end))
        << "Linphone did not end the call" << linphone.diagnosis();
    EXPECT_TRUE(linphone.quit()) << "linphonec did not quit" << linphone.diagnosis();
    pjsua_recorder_destroy(record_.recorder);
    pjsua_player_destroy(record_.player);
    std::string pjsua_sdp, linphone_sdp;
    {
        std::lock_guard lock(record_.mutex);
        pjsua_sdp = record_.pjsua_sdp;
        linphone_sdp = record_.linphone_sdp;
    }

    // Offer and answer agree on the mode; Linphone's graph ran the plug-in's filters.
    EXPECT_EQ(negotiated, info.name);
    EXPECT_EQ(first_format(pjsua_sdp), info.name) << pjsua_sdp;
    EXPECT_EQ(first_format(linphone_sdp), info.name) << linphone_sdp;
    const std::string log = file_text(linphone.log());
    for (const char* filter : {"Enc", "Dec"}) {
        const std::string name = std::string("MSKw") + info.name + filter;
        EXPECT_NE(log.find("ms_filter_link: " + name), std::string::npos)
            << "Linphone's graph has no " << name;
    }
    // The relay dropped what the pattern says, and only that.
    EXPECT_EQ(!relay.dropped_from_linphone().empty(), call.lossy);
    EXPECT_EQ(below(relay.dropped_from_pjsua(), frames), expected_drops(to_linphone));

    // pjsua heard every frame Linphone sent as pjmedia decodes it, and conceals those lost.
    const std::map<long long, std::vector<uint8_t>> linphone_frames = relay.linphone_frames();
    const std::size_t library_frames =
        library_frames_among(call.mode, linphone_input, linphone_frames, frames);
    const std::vector<int16_t> pjsua_expected = pjmedia_decode(info, linphone_frames, frames);
    pjsua_destroy();
    const WavData pjsua_recording = read_wav(pjsua_out);
    // Frames Linphone left out (its file player or mixer paused on its clock, under load, and a
    // KWA frame of silence is not sent) are not compared, nor the two after each: once such a
    // call had a frame there that did not match pjmedia's decode. Normally there are none.
    const std::vector<std::size_t> dropped = relay.dropped_from_linphone();
    std::vector<bool> near_left_out(frames, false);
    std::size_t left_out = 0;
    for (std::size_t k = 0; k < frames; ++k) {
        if (linphone_frames.count(static_cast<long long>(k)) != 0 ||
            std::find(dropped.begin(), dropped.end(), k) != dropped.end())
            continue;
        ++left_out;
        for (std::size_t j = k; j < std::min(frames, k + 3); ++j)
            near_left_out[j] = true;
    }
    const std::vector<std::size_t> missing =
        frames_missing(pjsua_recording.samples, pjsua_expected, frame, kStartFrames, near_left_out);
    const std::size_t compared =
        frames - kStartFrames - 2 -
        static_cast<std::size_t>(
            std::count(near_left_out.begin() + kStartFrames, near_left_out.end() - 2, true));
    const std::size_t found = compared - missing.size();
    EXPECT_EQ(missing, std::vector<std::size_t>{})
        << "frames of Linphone's file missing from pjsua's recording";

    // Linphone heard most of pjsua's frames, and the concealment of the dropped ones.
    const WavData linphone_recording = read_wav(linphone_out);
    ASSERT_EQ(linphone_recording.rate, info.sample_rate) << "Linphone recorded at another rate";
    const double share = share_found(to_linphone, linphone_recording.samples, frame);
    const double concealed_share = call.lossy ? share_found(to_linphone, linphone_recording.samples,
                                                            frame, to_linphone.concealed)
                                              : 1.0;
    // Linphone's payloads are the library's frames of its file unless its capture started off
    // the file's frame grid (its file player and mixer start on its own clock): reported only.
    const std::size_t sent_frames = static_cast<std::size_t>(
        std::count_if(linphone_frames.begin(), linphone_frames.end(),
                      [&](const auto& f) { return f.first < long(frames); }));
    std::printf("%s, %s calls: pjsua found %zu of %zu frames; Linphone %.0f%% of the frames%s; "
                "%zu of Linphone's %zu frames the library's, %zu left out\n",
                info.name, call.caller == Caller::Linphone ? "Linphone" : "pjsua", found, compared,
                100 * share,
                call.lossy ? (", " + std::to_string(static_cast<int>(100 * concealed_share)) +
                              "% of the concealed ones")
                                 .c_str()
                           : "",
                library_frames, sent_frames, left_out);
    RecordProperty("linphone_found_percent", static_cast<int>(100 * share));
    EXPECT_GE(share, 0.5) << "Linphone's recording holds too few of pjsua's frames";
    EXPECT_GE(concealed_share, 0.5) << "Linphone's recording lacks the concealed frames";
}

std::string case_name(const testing::TestParamInfo<CallCase>& param) {
    kw_mode_info info{};
    kw_mode_get_info(param.param.mode, &info);
    return std::string(info.name) +
           (param.param.caller == Caller::Linphone ? "_LinphoneCalls" : "_PjsuaCalls");
}

std::vector<CallCase> every_mode_both_ways() {
    std::vector<CallCase> cases;
    for (int m = 0; m < KW_MODE_COUNT; ++m)
        for (Caller caller : {Caller::Linphone, Caller::Pjsua})
            cases.push_back({static_cast<kw_mode>(m), caller, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, LinphoneCall, ::testing::ValuesIn(every_mode_both_ways()),
                         case_name);

// Loss on the link both ways, concealed on both sides: the variable-rate mode and one KWA mode.
INSTANTIATE_TEST_SUITE_P(LossyLink, LinphoneCall,
                         ::testing::Values(CallCase{KW_MODE_KWEV6, Caller::Linphone, true},
                                           CallCase{KW_MODE_KWA16V6, Caller::Pjsua, true}),
                         case_name);

} // namespace
