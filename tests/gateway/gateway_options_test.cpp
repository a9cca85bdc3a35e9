// kwgate's settings as an operator gives them: every fault in the command line or the
// configuration file is named and exits 2 before any call is taken, and the command line wins
// over the file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gateway_test_end.h"
#include "support/scratch_dir.h"

namespace {

// One refused setting: `what` labels the case in failure output, `message` is a substring the
// gateway's log must contain, and `bare` sends the arguments alone so that a case can test missing
// or malformed listening addresses.
struct BadSetting {
    const char* what;
    std::vector<std::string> arguments; // after the listening addresses, unless `bare`
    const char* message;
    bool bare = false;
};

// Each case spawns kwgate with its own arguments and expects it to exit with status 2 and to name
// the fault in its log.
TEST(GatewayOptionsTest, RefusesBadSettingsNamingThem) {
    ScratchDir scratch("kwgate-options");
    std::ofstream("bad.conf") << "# a site\nlocal_listen = 127.0.0.1:5060\ncolour = blue\n";
    // The gateway opens these files by relative name, so they are written into the working
    // directory it inherits from this process.
    std::ofstream("no-equals.conf") << "mode kwav6\n";
    // One pair of addresses serves every case, since exit_code waits for each gateway to end
    // before the next is spawned.
    const std::string local = loopback(free_udp_port()), link = loopback(free_udp_port());
    const BadSetting cases[] = {
        {"no addresses", {}, "--local-listen and --link-listen are required", true},
        {"an address without a port",
         {"--local-listen", "127.0.0.1", "--link-listen", link},
         "--local-listen '127.0.0.1': expected HOST:PORT",
         true},
        {"an unknown option",
         {"--link-peer", "127.0.0.1:9", "--colour", "blue"},
         "unknown option --colour"},
        {"an option without its value", {"--link-peer"}, "option --link-peer needs a value"},
        {"a mode that is not KW",
         {"--link-peer", "127.0.0.1:9", "--mode", "pcmu"},
         "not a KW mode"},
        {"no calls",
         {"--link-peer", "127.0.0.1:9", "--max-calls", "0"},
         "--max-calls '0': expected a whole number from 1"},
        {"a media timeout that is no number of seconds",
         {"--link-peer", "127.0.0.1:9", "--media-timeout", "2.5"},
         "--media-timeout '2.5': expected a whole number from 0"},
        {"nowhere to route", {}, "nothing to route to"},
        {"a missing file",
         {"--config", "missing.conf"},
         "cannot read the configuration file missing.conf"},
        {"an unknown key", {"--config", "bad.conf"}, "bad.conf:3: unknown key 'colour'"},
        {"a line without '='",
         {"--config", "no-equals.conf"},
         "no-equals.conf:1: expected 'key = value'"},
        {"a codec pjmedia lacks",
         {"--link-peer", "127.0.0.1:9", "--fallback", "nope"},
         "unknown codec NOPE"},
        {"a 3D mode without its response",
         {"--link-peer", "127.0.0.1:9", "--mode", "kwa48v63d", "--hrir", "missing.wav"},
         "KWA48V63D cannot be used"},
    };
    for (const BadSetting& bad : cases) {
        std::vector<std::string> arguments;
        // Listening addresses come first, then the case's own arguments, so a case can also
        // override or follow them.
        if (!bad.bare) arguments = {"--local-listen", local, "--link-listen", link};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        // The log is truncated at spawn, so each case's log holds only its own gateway's output.
        GatewayProcess gateway(arguments, scratch.path() / "kwgate.log");
        ASSERT_TRUE(gateway.started());
        // exit_code gives -1 if the gateway did not exit in time or was ended by a signal, which
        // fails this check as well.
        EXPECT_EQ(gateway.exit_code(), 2) << bad.what << "\n" << gateway.log();
        EXPECT_NE(gateway.log().find(bad.message), std::string::npos) << bad.what << "\n"
                                                                      << gateway.log();
    }
}

// The file sets mode kwev6 and the command line kwav6; the codec line must then start with KWAV6
// and keep the file's fallbacks.
TEST(GatewayOptionsTest, CommandLineWinsOverTheFile) {
    ScratchDir scratch("kwgate-options");
    // The fallbacks line ends in a '#' comment and lists lowercase names; the expected log shows
    // them as KWA8V6,PCMU, so the comment is dropped and the names upper-cased.
    std::ofstream("site.conf") << "local_listen = " << loopback(free_udp_port())
                               << "\nlink_listen = " << loopback(free_udp_port())
                               << "\nlink_peer = 127.0.0.1:9\nmode = kwev6\n"
                                  "fallbacks = kwa8v6, pcmu  # after the mode\n";
    // The listening addresses and the link peer come only from the file.
    GatewayProcess gateway({"--config", "site.conf", "--mode", "kwav6", "--ready-file", "ready"},
                           scratch.path() / "kwgate.log");
    ASSERT_TRUE(gateway.started());
    ASSERT_TRUE(wait_until([] { return std::filesystem::exists("ready"); })) << gateway.log();
    EXPECT_EQ(file_text("ready"), "ready\n");
    // terminate sends SIGTERM and waits; 0 means the gateway stopped on its own.
    EXPECT_EQ(gateway.terminate(), 0) << gateway.log();
    EXPECT_NE(gateway.log().find("link codecs KWAV6,KWA8V6,PCMU, bridge 8000 Hz, 40 ms"),
              std::string::npos)
        << gateway.log();
}

} // namespace
