// kwgate's settings: the command line and the `key = value` configuration file it may name, read
// into one record. Every option goes through the same setter as its file key, so both check
// alike; the file is applied first and the command line over it.
#include "gateway/options.h"

#include <kwcodec/kwcodec.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <fstream>
#include <string_view>
#include <utility>

namespace kwgate {
namespace {

// One `key = value` pair waiting to be applied, from either source. `from_file` picks the error
// label: a file setting reads "site.conf:3: mode 'x': ...", a command-line one "--mode 'x': ...".
struct Setting {
    std::string key;
    std::string value;
    std::string origin; // where it came from, for the error message: "--mode", "site.conf:3"
    bool from_file = false;
};

// The option of each key on the command line, where it differs from the key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kOptionNames = {
    {{"fallback", "fallbacks"}}};

// The keys the command line accepts once `key_of_option` has mapped the option. File keys are not
// checked against this list; an unlisted file key is refused by the last line of `apply` instead.
// "config" is listed so that `--config` passes.
constexpr std::array<std::string_view, 14> kKeys = {
    "local_listen", "link_listen", "link_peer",     "local_peer", "mode",
    "fallbacks",    "max_calls",   "hrir",          "rtp_port",   "jitter_ms",
    "log_level",    "ready_file",  "media_timeout", "config"};

// Strips spaces, tabs and carriage returns from both ends, so lines with CRLF endings parse too. A
// blank or all-whitespace text gives an empty string.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// The whole text must be digits and at most `max` (inclusive). `from_chars` takes no sign, so "-1"
// and "+1" fail. "12abc" fails the end check, a value too large for `unsigned long` fails with
// out_of_range, and empty text fails.
std::optional<unsigned long> parse_unsigned(std::string_view text, unsigned long max) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// "host:port" or "[v6-host]:port"; the port may be 0 for a listening address.
std::optional<HostPort> parse_host_port(std::string_view text) {
    // The last colon splits off the port. "[::1]:5060" gives host "::1" and port 5060, while
    // "::1:5060" is refused at the `find(':')` below. A leading colon (":5060") means an empty
    // host and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        // A size under 3 refuses "[]", so a bracketed host is never empty.
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt; // an IPv6 host needs its brackets
    }
    // "host:" leaves an empty port text, which fails. Port 0 passes here; `apply` refuses it for
    // peers only.
    const auto port = parse_unsigned(text.substr(colon + 1), 65535);
    if (!port) return std::nullopt;
    return HostPort{std::string(host), static_cast<unsigned>(*port)};
}

// A codec name as its encoding name: a KW mode by kwcodec's table, any other upper-cased (pjmedia's
// own codecs are checked once the codec manager exists).
std::optional<std::string> codec_name(std::string_view text) {
    // Space, slash and comma are refused because they would break the "NAME/rate" codec ids and
    // the comma-separated fallback list. A KW name takes kwcodec's spelling; any other name is
    // upper-cased, e.g. "pcmu" becomes "PCMU".
    if (text.empty() || text.find_first_of(" /,") != std::string_view::npos) return std::nullopt;
    const std::string name(text);
    kw_mode mode;
    kw_mode_info info;
    if (kw_mode_from_name(name.c_str(), &mode) == KW_OK && kw_mode_get_info(mode, &info) == KW_OK)
        return std::string(info.name);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// Asks kwcodec only. `--mode` must be a KW mode, while fallbacks may be any codec name.
bool is_kw_mode(std::string_view name) {
    kw_mode mode;
    return kw_mode_from_name(std::string(name).c_str(), &mode) == KW_OK;
}

// Sets one key; the reason it cannot, or an empty string.
std::string apply(const Setting& setting, GatewayOptions& options) {
    const std::string& value = setting.value;
    const auto bad = [&](std::string_view what) {
        const std::string label =
            setting.from_file ? setting.origin + ": " + setting.key : setting.origin;
        return label + " '" + value + "': " + std::string(what);
    };
    // Writes `target` only when the text parses, so a bad value leaves the field untouched.
    const auto address = [&](HostPort& target) {
        const auto parsed = parse_host_port(value);
        if (!parsed) return bad("expected HOST:PORT");
        target = *parsed;
        return std::string();
    };
    const std::string& key = setting.key;
    if (key == "local_listen") return address(options.local_listen);
    if (key == "link_listen") return address(options.link_listen);
    // A peer is parsed into a local first and must have a port. A listening address may use port
    // 0, but a peer is a destination and needs a real one.
    if (key == "link_peer" || key == "local_peer") {
        HostPort peer;
        if (auto error = address(peer); !error.empty()) return error;
        if (peer.port == 0) return bad("a peer needs a port");
        (key == "link_peer" ? options.link_peer : options.local_peer) = peer;
        return {};
    }
    if (key == "mode") {
        if (!is_kw_mode(value)) return bad("not a KW mode (kwev6, kwav6, kwa16v6, ...)");
        // The mode is stored under kwcodec's table name rather than as typed, so later comparisons
        // with codec manager names match.
        options.mode = *codec_name(value);
        return {};
    }
    // The list is cleared first, so a command-line value replaces the file's list rather than
    // extending it, and an empty value empties it. "kwev6, pcmu" yields two names. "a,,b" and ",a"
    // fail on the empty item. "a," is accepted, because the text after the last comma is empty and
    // ends the loop. Duplicates are kept here.
    if (key == "fallbacks") {
        options.fallbacks.clear();
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto name = codec_name(trim(rest.substr(0, comma)));
            if (!name) return bad("expected codec names separated by commas");
            options.fallbacks.push_back(*name);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        return {};
    }
    // `max` goes into `parse_unsigned` and `min` is checked afterwards. The result is cast to the
    // field's own type, which is `int` for `log_level` and `unsigned` for the rest.
    const auto number = [&](unsigned long min, unsigned long max, auto& target) {
        const auto parsed = parse_unsigned(value, max);
        if (!parsed || *parsed < min)
            return bad("expected a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max));
        target = static_cast<std::remove_reference_t<decltype(target)>>(*parsed);
        return std::string();
    };
    if (key == "max_calls") {
        // Lets the default 32 be told apart from an explicit `--max-calls 32`.
        options.max_calls_given = true;
        return number(1, 100000, options.max_calls);
    }
    // At most 65534, so that the RTCP port following the RTP port is still a valid port.
    if (key == "rtp_port") return number(0, 65534, options.rtp_port);
    if (key == "jitter_ms") return number(0, 10000, options.jitter_ms);
    if (key == "log_level") return number(0, 6, options.log_level);
    if (key == "media_timeout") return number(0, 86400, options.media_timeout);
    // An empty value is an error. The "empty: the factory's default" case in the header therefore
    // arises only when the key is never given.
    if (key == "hrir") {
        options.hrir = value;
        return value.empty() ? bad("expected a file name") : std::string();
    }
    if (key == "ready_file") {
        options.ready_file = value;
        return value.empty() ? bad("expected a file name") : std::string();
    }
    // Only file keys reach this line, because command-line options are checked against `kKeys` and
    // a file's `config` is refused earlier. Example: "site.conf:3: unknown key 'foo'".
    return setting.origin + ": unknown key '" + key + "'";
}

// The file's settings, or the reason it cannot be read.
std::string read_config_file(const std::string& path, std::vector<Setting>& settings) {
    std::ifstream file(path);
    if (!file) return "cannot read the configuration file " + path;
    std::string line;
    // Line numbers count every line, blank and comment lines included, so `origin` matches what an
    // editor shows.
    for (unsigned number = 1; std::getline(file, line); ++number) {
        const std::string origin = path + ":" + std::to_string(number);
        // A '#' anywhere starts a comment, so no value can contain '#'.
        const std::string text = trim(line.substr(0, line.find('#')));
        if (text.empty()) continue;
        const auto equals = text.find('=');
        // The first malformed line ends the read; no later line is looked at.
        if (equals == std::string::npos) return origin + ": expected 'key = value'";
        // An empty key ("= x") or an empty value ("hrir =") is passed on. `apply` then refuses it
        // as an unknown key or an empty file name.
        std::string key = trim(std::string_view(text).substr(0, equals));
        if (key == "config") return origin + ": a configuration file cannot name another";
        settings.push_back(
            {std::move(key), trim(std::string_view(text).substr(equals + 1)), origin, true});
    }
    // The loop ends at end of file and on read errors alike; `bad()` tells a failed read from a
    // normal end.
    return file.bad() ? "cannot read the configuration file " + path : std::string();
}

// "max-calls" becomes "max_calls", and "fallback" maps to "fallbacks" through `kOptionNames`.
// "--fallbacks" also reaches "fallbacks" unchanged and is accepted.
std::string key_of_option(std::string_view option) {
    std::string key(option);
    std::replace(key.begin(), key.end(), '-', '_');
    for (const auto& [name, mapped] : kOptionNames)
        if (key == name) return std::string(mapped);
    return key;
}

} // namespace

// Any colon in the host is taken as IPv6. Host "::1" with port 5060 gives "[::1]:5060"; host
// "example" gives "example:5060".
std::string HostPort::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Runs in four steps: collect the command-line settings, read the named file, apply the file's
// settings and then the command line's over them, and finally check the required options. `--help`
// and `--version` return at once without reading or applying anything.
ParsedCommandLine parse_command_line(int argc, const char* const argv[]) {
    ParsedCommandLine parsed;
    // Marks the result as an error and returns a copy of it, whatever options were already
    // applied.
    const auto fail = [&](std::string error) {
        parsed.action = ParsedCommandLine::Action::error;
        parsed.error = std::move(error);
        return parsed;
    };
    std::vector<Setting> command_line;
    std::string config_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // This wins only if no earlier argument failed. It is also missed when it follows an
        // option that takes it as its value, as in "--mode --help".
        if (argument == "--help" || argument == "-h") {
            parsed.action = ParsedCommandLine::Action::help;
            return parsed;
        }
        if (argument == "--version") {
            parsed.action = ParsedCommandLine::Action::version;
            return parsed;
        }
        if (!argument.starts_with("--"))
            return fail(std::string("unexpected argument '") + argv[i] + "'");
        std::string_view option = argument.substr(2);
        std::string value;
        // Both "--mode=kwav6" and "--mode kwav6" work. "--mode=" gives an empty value.
        if (const auto equals = option.find('='); equals != std::string_view::npos) {
            value = std::string(option.substr(equals + 1));
            option = option.substr(0, equals);
        } else if (i + 1 < argc) {
            // The next argument is taken as the value even when it begins with "--".
            value = argv[++i];
        } else {
            return fail("option --" + std::string(option) + " needs a value");
        }
        const std::string key = key_of_option(option);
        // Options with underscores are refused, so only the dashed spelling is accepted:
        // "--local_listen" fails although its key is local_listen.
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end() ||
            option.find('_') != std::string_view::npos)
            return fail("unknown option --" + std::string(option));
        // A repeated `--config` keeps only the last path, and only one file is read. "--config="
        // reads no file at all.
        if (key == "config")
            config_path = value;
        else
            command_line.push_back({key, value, "--" + std::string(option)});
    }
    std::vector<Setting> settings;
    if (!config_path.empty()) {
        if (auto error = read_config_file(config_path, settings); !error.empty())
            return fail(error);
    }
    // The command line goes after the file, so applying in order lets it overwrite any value the
    // file set.
    settings.insert(settings.end(), command_line.begin(), command_line.end());
    for (const Setting& setting : settings)
        if (auto error = apply(setting, parsed.options); !error.empty()) return fail(error);
    // Presence is checked by key rather than by value, because the defaults (empty host, port 0)
    // are themselves valid listening addresses. A key counts whether it came from the file or the
    // command line.
    bool local_given = false, link_given = false;
    for (const Setting& setting : settings) {
        local_given = local_given || setting.key == "local_listen";
        link_given = link_given || setting.key == "link_listen";
    }
    if (!local_given || !link_given) return fail("--local-listen and --link-listen are required");
    if (!parsed.options.link_peer && !parsed.options.local_peer)
        return fail("nothing to route to: give --link-peer, --local-peer or both");
    return parsed;
}

// The ranges and defaults printed here are not taken from `apply` or `GatewayOptions`. Changing
// either one needs this text changed to match.
std::string usage_text() {
    return "Usage: kwgate [--config FILE] --local-listen HOST:PORT --link-listen HOST:PORT\n"
           "              [--link-peer HOST:PORT] [--local-peer HOST:PORT] [--mode NAME]\n"
           "              [--fallback NAME[,NAME...]] [--max-calls N] [--hrir FILE]\n"
           "              [--rtp-port N] [--jitter-ms N] [--media-timeout S] [--log-level N]\n"
           "              [--ready-file FILE]\n"
           "\n"
           "A SIP gateway: calls to sip:USER@<local-listen> are placed as sip:USER@<link-peer> in\n"
           "the KW mode (then its fallbacks), calls to sip:USER@<link-listen> as\n"
           "sip:USER@<local-peer> in the codecs the far end takes; the two legs are bridged.\n"
           "\n"
           "  --config FILE         settings as 'key = value' lines (keys: local_listen,\n"
           "                        link_listen, link_peer, local_peer, mode, fallbacks,\n"
           "                        max_calls, hrir, rtp_port, jitter_ms, media_timeout,\n"
           "                        log_level, ready_file); the command line wins\n"
           "  --local-listen, --link-listen HOST:PORT   the two SIP UDP transports\n"
           "  --link-peer, --local-peer HOST:PORT       where each side's calls go\n"
           "  --mode NAME           the link's KW mode (default kwav6)\n"
           "  --fallback NAMES      codecs the link may fall back to, in order\n"
           "  --max-calls N         calls carried at once, beyond which 503 (default 32)\n"
           "  --hrir FILE           the 3D modes' head-related impulse response (WAV)\n"
           "  --rtp-port N          first RTP port (default 0: any free port)\n"
           "  --jitter-ms N         fixed jitter buffer delay (default 0: adaptive)\n"
           "  --media-timeout S     end a call whose leg received no RTP or RTCP for S\n"
           "                        seconds (default 30; 0: never)\n"
           "  --log-level N         pjsip's own log level, 0 to 6 (default 1)\n"
           "  --ready-file FILE     written with 'ready' once both transports listen\n"
           "  --help, --version\n";
}

} // namespace kwgate
