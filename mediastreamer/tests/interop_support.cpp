// Free ports, starting a program, the library's decode of a sender's file and the in-order search
// of a recording.
#include "interop_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include "support/scratch_dir.h"

unsigned free_port_pair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int first = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            close(first);
            continue;
        }
        // Clearing the low bit puts RTP on an even port and RTCP on the next one, e.g. 40001
        // becomes the pair 40000/40001.
        const unsigned port = ntohs(addr.sin_port) & ~1U;
        close(first);
        if (port < 1024) continue;
        bool free = true;
        std::array<int, 2> socks{-1, -1};
        for (unsigned k = 0; k < 2; ++k) {
            socks[k] = socket(AF_INET, SOCK_DGRAM, 0);
            addr.sin_port = htons(static_cast<uint16_t>(port + k));
            // Once a bind fails, the second socket is still created and closed, but its bind is
            // skipped.
            free = free && bind(socks[k], reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        }
        for (int s : socks)
            close(s);
        if (free) return port;
    }
    return 0;
}

// The argv and envp pointers point into args and env, which are taken by value and so outlive the
// posix_spawnp call.
pid_t spawn_program(std::vector<std::string> args, std::vector<std::string> env,
                    const std::filesystem::path& log, int input_fd) {
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, 0);
    // File actions run in order: the log must be open as descriptor 1 before it is duplicated onto
    // 2, so both output and errors reach it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp looks up argv[0] on PATH, and envp replaces the whole environment, so the child
    // sees only env.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

LibraryDecode library_decode(kw_mode mode, const std::vector<int16_t>& input,
                             const std::string& hrir, const std::vector<bool>& lost) {
    LibraryDecode result;
    kw_mode_info info{};
    EXPECT_EQ(kw_mode_get_info(mode, &info), KW_OK);
    kw::EncoderPtr encoder;
    kw::DecoderPtr decoder;
    EXPECT_EQ(kw::make_encoder(mode, encoder), KW_OK);
    EXPECT_EQ(kw::make_decoder(mode, hrir.c_str(), decoder), KW_OK);
    if (!encoder || !decoder) return result;
    std::array<uint8_t, KW_MAX_FRAME_BYTES> frame{};
    std::vector<int16_t> out(info.samples_per_frame);
    // Only whole frames are coded; a trailing partial frame of input is dropped.
    for (std::size_t at = 0, k = 0; at + info.samples_per_frame <= input.size();
         at += info.samples_per_frame, ++k) {
        const int bytes = kw_encode(encoder.get(), input.data() + at, info.samples_per_frame,
                                    frame.data(), frame.size());
        // A frame is sent only when kw_encode returns bytes; a frame left out or failed is still
        // passed to kw_decode, with length 0.
        const bool sent = bytes > 0;
        // The lost flags apply only to sent frames, and frames past the end of lost arrive.
        const bool dropped = sent && k < lost.size() && lost[k];
        if (dropped) {
            kw_conceal(decoder.get(), out.data(), out.size());
        } else {
            kw_decode(decoder.get(), frame.data(), static_cast<std::size_t>(std::max(bytes, 0)),
                      out.data(), out.size());
        }
        result.pcm.insert(result.pcm.end(), out.begin(), out.end());
        result.sent.push_back(sent);
        // More than one byte means sound, since a KWE silent frame is a single byte.
        result.sound.push_back(bytes > 1);
        result.concealed.push_back(dropped);
    }
    return result;
}

// Each match moves the search start past itself, so frames must appear in order; a frame not found
// leaves the start where it was. For example, with 320-sample frames, frame 3 searches for samples
// 1120 to 1279.
double share_found(const LibraryDecode& expected, const std::vector<int16_t>& recording,
                   std::size_t frame_samples, const std::vector<bool>& pick) {
    std::size_t picked = 0, found = 0;
    auto from = recording.begin();
    for (std::size_t k = 0; k < expected.sound.size(); ++k) {
        // When pick is given, frames past its end are not picked.
        if (!expected.sound[k] || (!pick.empty() && (k >= pick.size() || !pick[k]))) continue;
        ++picked;
        const auto begin = expected.pcm.begin() +
                           static_cast<std::ptrdiff_t>(k * frame_samples + frame_samples / 2);
        const auto end =
            expected.pcm.begin() + static_cast<std::ptrdiff_t>((k + 1) * frame_samples);
        const auto at = std::search(from, recording.end(), begin, end);
        if (at == recording.end()) continue;
        ++found;
        from = at + (end - begin);
    }
    // If no frame was picked, the share is 0.0 rather than a division by zero.
    return picked == 0 ? 0.0 : static_cast<double>(found) / static_cast<double>(picked);
}

std::string log_tail(const std::filesystem::path& path, std::size_t bytes) {
    const std::vector<uint8_t> text = file_bytes(path);
    // Keeps the last bytes of the file, or the whole file when it is shorter.
    const std::size_t keep = std::min(text.size(), bytes);
    return std::string(text.end() - static_cast<std::ptrdiff_t>(keep), text.end());
}
