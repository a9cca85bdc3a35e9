// What the tests against Debian's mediastreamer2 programs (mediastream, Linphone) share: free
// ports on 127.0.0.1, starting the program, what the codec library makes of a sender's file, and
// the search of a recording made on another program's real-time clock for those frames.
#pragma once

#include <kwcodec/kwcodec.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

// An even port whose pair (RTP, RTCP) is free on 127.0.0.1 now; 0 when none was found.
unsigned free_port_pair();

// Starts args[0], found on PATH, with args and env as its whole environment; its output and
// errors go to log, its input comes from input_fd unless that is -1. Its process id, or -1.
pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env,
                    const std::filesystem::path& log, int input_fd = -1);

// What the library decodes from its own frames of an input: each frame as kw_decode plays it, a
// frame not sent included, or as kw_conceal plays it when the frame was sent but lost on the way.
// sent[k] says whether frame k went out as a packet, sound[k] whether it carried more than the
// KWE silent byte, concealed[k] whether it was sent and lost.
struct LibraryDecode {
    std::vector<int16_t> pcm;
    std::vector<bool> sent;
    std::vector<bool> sound;
    std::vector<bool> concealed;
};

// lost(k) says whether frame k, if sent, is lost on the way; none is when it is empty.
LibraryDecode library_decode(kw_mode mode, const std::vector<int16_t>& input,
                             const std::string& hrir, const std::vector<bool>& lost = {});

// The share of the frames picked (the sound frames, or of them those pick marks) whose second
// half appears in recording, searched in order. The second half leaves out what a concealment
// before the frame changes (the blend through the overlap, and pjmedia's 5 ms concealment
// history), so a receiver that concealed a frame of its own still has the frame after it found.
double share_found(const LibraryDecode& expected, const std::vector<int16_t>& recording,
                   std::size_t frame_samples, const std::vector<bool>& pick = {});

// The last lines of a log, for a failure message.
std::string log_tail(const std::filesystem::path& path, std::size_t bytes = 3000);
