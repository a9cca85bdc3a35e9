/* The KWA/KWE codecs as a pjmedia codec factory ("qelm"): registers the KWA and KWE modes with
 * the codec manager of a media endpoint, under the encoding names of kwcodec.h ("KWA48V6", ...)
 * and their payload types, with a configuration of which modes, at what priorities, and where
 * the 3D modes find their head-related impulse response. */
#ifndef KWCODEC_PJMEDIA_QELM_H
#define KWCODEC_PJMEDIA_QELM_H

/**
 * @file pjmedia_qelm.h
 * @brief KWA and KWE codecs ("qelm" codec factory).
 */

#include <pjmedia.h>

#include <kwcodec/kwcodec.h>

PJ_BEGIN_DECL

/**
 * @defgroup PJMED_QELM KWA and KWE Codec Family
 * @ingroup PJMEDIA_CODEC_CODECS
 * @brief The KWA fixed-rate and KWE variable-rate transform codecs
 * @{
 *
 * This section describes functions to initialize and register the "qelm"
 * codec factory, which serves the KWA and KWE modes, to the codec manager.
 * After the codec factory has been registered, application can use
 * @ref PJMEDIA_CODEC API to manipulate the codec.
 *
 * The factory serves ten modes, each a codec of its own to the codec
 * manager (encoding name, clock rate, one channel), identified in the order
 * of #kw_mode: KWEV6 (8 kHz, variable rate up to 3 kbit/s), KWAV6 and KWA8V6
 * (8 kHz), KWA16V6 and KWA16V6HQ (16 kHz), KWA32V6 (32 kHz), KWA48V6 and
 * KWA48V6HQ (48 kHz), and the 3D modes KWA48V63D and KWA48V6HQ3D (48 kHz),
 * whose decoder filters the audio with a head-related impulse response read
 * from a WAV file (16-bit PCM, stereo, 48000 Hz; the left channel of its
 * first 1536 frames is used).
 *
 * Register the factory after pjmedia's own codecs (pjsua registers those
 * in pjsua_init()), so that pjmedia's G.711 serves payload types 0 and 8.
 *
 * \section qelm_codec_setting Codec Settings
 *
 * General codec settings for this codec such as VAD and PLC can be
 * manipulated through the <tt>setting</tt> field in #pjmedia_codec_param
 * (see the documentation of #pjmedia_codec_param for more info). VAD is
 * never applied (the codec layer suppresses no frame, and KWE leaves out
 * frames of its own); KWE conceals lost frames with its own decoder, and
 * takes one frame per packet only.
 *
 * The settings of this factory, in #pjmedia_codec_qelm_config, are the
 * modes it registers, the default priority of each in the codec manager,
 * and the path of the 3D modes' response file. The default path is
 * #PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH; every mode is registered, at
 * #PJMEDIA_CODEC_QELM_DEFAULT_PRIORITY.
 *
 * The 3D modes are always registered (when enabled), but at
 * #PJMEDIA_CODEC_PRIO_DISABLED, neither offered nor accepted, whenever
 * their response file cannot be read at registration: a call would
 * otherwise negotiate a codec that fails to open. Being registered, they
 * are still listed (pjsua_enum_codecs()), and once a response is in place
 * an application enables them with pjmedia_codec_qelm_set_config() or
 * pjsua_codec_set_priority(), without re-registering the factory (which
 * would reset every priority the application gave its modes).
 *
 * When a 3D codec cannot open (its response file is missing, unreadable or
 * not a 16-bit PCM stereo 48 kHz WAV file), the open fails with the status
 * pjmedia's WAV functions give for the same fault (PJ_ENOTFOUND for a
 * missing file), and a log line at level 2 names the file and what is wrong
 * with it.
 *
 * Here is an example of modifying the settings:
 *
 \code
    pjmedia_codec_qelm_config qelm_cfg;

    pjmedia_codec_qelm_init(pjsua_get_pjmedia_endpt());
    pjmedia_codec_qelm_get_config(&qelm_cfg);
    // The 3D modes' response, from anywhere
    qelm_cfg.hrir_path = pj_str("/usr/share/myapp/head.wav");
    // Offer KWA16V6 before the other codecs, and KWEV6 not at all
    qelm_cfg.mode[KW_MODE_KWA16V6].priority = PJMEDIA_CODEC_PRIO_NEXT_HIGHER;
    qelm_cfg.mode[KW_MODE_KWEV6].enabled = PJ_FALSE;
    pjmedia_codec_qelm_set_config(&qelm_cfg);
 \endcode
 */

/**
 * The response file of the 3D modes when none is configured: relative, so
 * looked up in the current directory when a 3D codec opens.
 */
#ifndef PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH
#define PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH "hrir.wav"
#endif

/**
 * The default priority of every mode: that of any codec the codec manager
 * registers.
 */
#define PJMEDIA_CODEC_QELM_DEFAULT_PRIORITY PJMEDIA_CODEC_PRIO_NORMAL

/**
 * The longest response file path the factory keeps, in bytes.
 */
#define PJMEDIA_CODEC_QELM_MAX_PATH 4096

/**
 * The registration of one mode.
 */
typedef struct pjmedia_codec_qelm_mode_config {
    /** Whether the mode is registered with the codec manager. Default: PJ_TRUE. */
    pj_bool_t enabled;
    /**
     * The mode's priority in the codec manager when it is registered:
     * #PJMEDIA_CODEC_PRIO_DISABLED (0) keeps it listed but neither offered
     * nor accepted. Default: #PJMEDIA_CODEC_QELM_DEFAULT_PRIORITY.
     */
    pj_uint8_t priority;
} pjmedia_codec_qelm_mode_config;

/**
 * The "qelm" codec factory's configuration.
 */
typedef struct pjmedia_codec_qelm_config {
    /**
     * The head-related impulse response of the 3D modes: a 16-bit PCM stereo
     * WAV file at 48000 Hz. A relative path is looked up in the current
     * directory of the moment a 3D codec opens. Empty: the default,
     * #PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH. At most
     * #PJMEDIA_CODEC_QELM_MAX_PATH - 1 bytes. pjmedia_codec_qelm_get_config()
     * points it at the factory's own copy, valid until the next
     * pjmedia_codec_qelm_set_config().
     */
    pj_str_t hrir_path;
    /** The registration of each mode, indexed by #kw_mode. */
    pjmedia_codec_qelm_mode_config mode[KW_MODE_COUNT];
} pjmedia_codec_qelm_config;

/**
 * Initialize and register the "qelm" codec factory to pjmedia endpoint,
 * with the modes and priorities of the current configuration (see
 * pjmedia_codec_qelm_set_config()). A second call does nothing.
 *
 * @param endpt         The pjmedia endpoint.
 *
 * @return              PJ_SUCCESS on success.
 */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_init(pjmedia_endpt* endpt);

/**
 * Unregister the "qelm" codec factory from pjmedia endpoint and release its
 * memory. Destroying the endpoint does the same. The configuration is kept
 * for a later pjmedia_codec_qelm_init().
 *
 * @return              PJ_SUCCESS on success.
 */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_deinit(void);

/**
 * Get the current configuration of the "qelm" codec factory: the defaults
 * until pjmedia_codec_qelm_set_config() is called.
 *
 * @param cfg           Receives the configuration.
 *
 * @return              PJ_SUCCESS on success, PJ_EINVAL when cfg is NULL.
 */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_get_config(pjmedia_codec_qelm_config* cfg);

/**
 * Set the configuration of the "qelm" codec factory. It may be called before
 * or after pjmedia_codec_qelm_init(). After it, every mode's registration
 * and priority is set again: the factory is registered anew when the set of
 * enabled modes changed (which drops the default parameters the application
 * set for its modes with pjmedia_codec_mgr_set_default_param()), and every
 * enabled mode takes its configured priority, in place of any the
 * application set in between. The response path applies to the 3D codecs
 * opened from then on.
 *
 * @param cfg           The configuration; the path is copied.
 *
 * @return              PJ_SUCCESS on success; PJ_EINVAL for a NULL cfg or a
 *                      path with a NUL byte in it; PJ_ENAMETOOLONG for a
 *                      path of #PJMEDIA_CODEC_QELM_MAX_PATH bytes or more; or
 *                      the codec manager's status when it refused the
 *                      registration (the configuration is kept).
 */
PJ_DECL(pj_status_t) pjmedia_codec_qelm_set_config(const pjmedia_codec_qelm_config* cfg);

/**
 * @}
 */

PJ_END_DECL

#endif
