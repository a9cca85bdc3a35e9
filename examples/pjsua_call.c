/* A pjsua application that calls with a KWA codec: the qelm factory is registered after
 * pjmedia's own codecs (pjsua registers those in pjsua_init), the chosen codec is given the
 * highest priority so that the offer lists it first, and the call plays a WAV file to the peer.
 *
 *   kw_example_pjsua_call [--codec NAME] [--hrir FILE.wav] [--play FILE.wav] [--seconds N]
 *                         [sip:peer@host:port]
 *
 * Without a peer it calls itself on 127.0.0.1 and answers, which shows the whole path: the SDP
 * negotiation, the RTP streams and the codec at both ends. The 3D codecs read their response
 * from --hrir (default: hrir.wav in the current directory). Exits with 0 when the call's media
 * started with the codec asked for. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pjsua-lib/pjsua.h>

#include <kwcodec/pjmedia_qelm.h>

static pjsua_player_id player = PJSUA_INVALID_ID;
static pjsua_call_id outgoing_call = PJSUA_INVALID_ID;
static char negotiated[32];

static void on_incoming_call(pjsua_acc_id account, pjsua_call_id call, pjsip_rx_data* data) {
    (void)account;
    (void)data;
    pjsua_call_answer(call, 200, NULL, NULL);
}

/* When a call's media is up: the caller plays the file into the call; the codec in use is
 * the one the stream was made with. */
static void on_call_media_state(pjsua_call_id call) {
    pjsua_call_info info;
    pjsua_stream_info stream;
    if (pjsua_call_get_info(call, &info) != PJ_SUCCESS ||
        info.media_status != PJSUA_CALL_MEDIA_ACTIVE)
        return;
    if (call == outgoing_call && player != PJSUA_INVALID_ID)
        pjsua_conf_connect(pjsua_player_get_conf_port(player), info.conf_slot);
    if (call == outgoing_call && pjsua_call_get_stream_info(call, 0, &stream) == PJ_SUCCESS) {
        const pj_str_t* name = &stream.info.aud.fmt.encoding_name;
        snprintf(negotiated, sizeof negotiated, "%.*s", (int)name->slen, name->ptr);
        printf("call media started with %s/%u\n", negotiated, stream.info.aud.fmt.clock_rate);
    }
}

int main(int argc, char* argv[]) {
    const char* codec = "KWA16V6";
    const char* play = NULL;
    const char* hrir = NULL;
    const char* peer = NULL;
    unsigned seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--codec") == 0 && i + 1 < argc) {
            codec = argv[++i];
        } else if (strcmp(argv[i], "--hrir") == 0 && i + 1 < argc) {
            hrir = argv[++i];
        } else if (strcmp(argv[i], "--play") == 0 && i + 1 < argc) {
            play = argv[++i];
        } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = (unsigned)atoi(argv[++i]);
        } else if (strncmp(argv[i], "sip:", 4) == 0) {
            peer = argv[i];
        } else {
            fprintf(stderr,
                    "usage: %s [--codec NAME] [--hrir FILE.wav] [--play FILE.wav] [--seconds N] "
                    "[SIP-URI]\n",
                    argv[0]);
            return 1;
        }
    }

    pj_log_set_level(2);
    if (pjsua_create() != PJ_SUCCESS) return 2;
    pjsua_config config;
    pjsua_config_default(&config);
    config.cb.on_incoming_call = &on_incoming_call;
    config.cb.on_call_media_state = &on_call_media_state;
    pjsua_logging_config logging;
    pjsua_logging_config_default(&logging);
    logging.console_level = 2; /* errors and warnings: a 3D codec names a missing response */
    pjsua_media_config media;
    pjsua_media_config_default(&media);
    media.ec_tail_len = 0;
    if (pjsua_init(&config, &logging, &media) != PJ_SUCCESS) return 2;

    /* SIP over UDP on the loopback address for the self-call, on any address for a peer. */
    pjsua_transport_config transport_config;
    pjsua_transport_config_default(&transport_config);
    transport_config.port = peer != NULL ? 5060 : 0;
    if (peer == NULL) transport_config.bound_addr = pj_str("127.0.0.1");
    pjsua_transport_id transport;
    pjsua_transport_info transport_info;
    if (pjsua_transport_create(PJSIP_TRANSPORT_UDP, &transport_config, &transport) != PJ_SUCCESS ||
        pjsua_transport_get_info(transport, &transport_info) != PJ_SUCCESS)
        return 2;
    char self[64];
    snprintf(self, sizeof self, "sip:kw@127.0.0.1:%u",
             pj_sockaddr_get_port(&transport_info.local_addr));
    pjsua_acc_config account;
    pjsua_acc_config_default(&account);
    account.id = pj_str(self);
    account.rtp_cfg.port = 0;
    if (peer == NULL) account.rtp_cfg.bound_addr = pj_str("127.0.0.1");
    pjsua_acc_id account_id;
    if (pjsua_acc_add(&account, PJ_TRUE, &account_id) != PJ_SUCCESS) return 2;
    if (pjsua_start() != PJ_SUCCESS) return 2;
    pjsua_set_null_snd_dev(); /* no sound card: pjmedia's clock drives the conference bridge */

    /* The KW codecs join pjmedia's own, and the one asked for goes first in the offer. The 3D
     * modes are offered only when their response file can be read. */
    pj_status_t status = pjmedia_codec_qelm_init(pjsua_get_pjmedia_endpt());
    if (status == PJ_SUCCESS && hrir != NULL) {
        pjmedia_codec_qelm_config qelm_config;
        pjmedia_codec_qelm_get_config(&qelm_config);
        qelm_config.hrir_path = pj_str((char*)hrir);
        status = pjmedia_codec_qelm_set_config(&qelm_config);
    }
    /* Codec identifiers are matched on their first characters: "KWA16V6/" names KWA16V6 alone,
     * where "KWA16V6" would also raise KWA16V6HQ. */
    char codec_prefix[40];
    snprintf(codec_prefix, sizeof codec_prefix, "%s/", codec);
    pj_str_t codec_id = pj_str(codec_prefix);
    if (status == PJ_SUCCESS)
        status = pjsua_codec_set_priority(&codec_id, PJMEDIA_CODEC_PRIO_HIGHEST);
    if (status != PJ_SUCCESS) {
        char reason[80];
        pj_strerror(status, reason, sizeof reason);
        fprintf(stderr, "cannot offer %s: %s\n", codec, reason);
        pjsua_destroy();
        return 2;
    }
    if (play != NULL) {
        pj_str_t path = pj_str((char*)play);
        if (pjsua_player_create(&path, 0, &player) != PJ_SUCCESS) {
            fprintf(stderr, "cannot play %s\n", play);
            pjsua_destroy();
            return 2;
        }
    }

    pj_str_t target = pj_str((char*)(peer != NULL ? peer : self));
    if (pjsua_call_make_call(account_id, &target, NULL, NULL, NULL, &outgoing_call) != PJ_SUCCESS) {
        pjsua_destroy();
        return 2;
    }
    /* The call lasts the given time from when its media starts; setting it up may take a while
     * on a busy machine, so that is waited for apart, up to half a minute. */
    for (unsigned waited_ms = 0; negotiated[0] == '\0' && waited_ms < 30000; waited_ms += 10)
        pj_thread_sleep(10);
    pj_thread_sleep(seconds * 1000);
    pjsua_call_hangup_all();
    pj_thread_sleep(200);
    pjsua_destroy();
    /* Encoding names compare without regard to case. */
    return pj_ansi_strnicmp(negotiated, codec, strlen(codec) + 1) == 0 ? 0 : 3;
}
