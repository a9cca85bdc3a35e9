/* Codec and codec-factory interfaces and the codec manager. The manager keeps the codecs of every
   registered factory in registration order (all at normal priority) and asks the factories, in
   registration order, for default parameters and codec instances. */
#ifndef PJMEDIA_CODEC_H
#define PJMEDIA_CODEC_H

#include <pjmedia/errno.h>
#include <pjmedia/format.h>
#include <pjmedia/frame.h>
#include <pjmedia/types.h>
#include <pj/list.h>
#include <pj/pool.h>

PJ_BEGIN_DECL

enum pjmedia_rtp_pt {
    /* Static payload types of G.711 µ-law and A-law; 96 is the first dynamic payload type. */
    PJMEDIA_RTP_PT_PCMU = 0,
    PJMEDIA_RTP_PT_PCMA = 8,
    PJMEDIA_RTP_PT_DYNAMIC = 96
};

/* Priorities reach callers through the prio array of pjmedia_codec_mgr_find_codecs_by_id. */
typedef enum pjmedia_codec_priority {
    PJMEDIA_CODEC_PRIO_HIGHEST = 255,
    PJMEDIA_CODEC_PRIO_NEXT_HIGHER = 254,
    PJMEDIA_CODEC_PRIO_NORMAL = 128,
    PJMEDIA_CODEC_PRIO_LOWEST = 1,
    PJMEDIA_CODEC_PRIO_DISABLED = 0
} pjmedia_codec_priority;

/* The manager holds at most this many codecs over all factories. */
#define PJMEDIA_CODEC_MGR_MAX_CODECS 32

/* Identifies one codec; pjmedia_codec_info_to_id renders it as an id such as "PCMU/8000/1", which
   a case-insensitive prefix lookup for "pcmu" also matches. */
typedef struct pjmedia_codec_info {
    pjmedia_type type;
    /* An RTP payload type such as PJMEDIA_RTP_PT_PCMU, or 96 upward for dynamic ones. */
    unsigned pt;
    pj_str_t encoding_name; /* must stay valid while the codec is registered */
    unsigned clock_rate;
    unsigned channel_cnt;
} pjmedia_codec_info;

/* cnt counts the leading param entries in use; it cannot exceed PJMEDIA_CODEC_MAX_FMTP_CNT. */
typedef struct pjmedia_codec_fmtp {
    pj_uint8_t cnt;
    struct param {
        pj_str_t name;
        pj_str_t val;
    } param[PJMEDIA_CODEC_MAX_FMTP_CNT];
} pjmedia_codec_fmtp;

/* Filled by pjmedia_codec_mgr_get_default_param and handed to a codec's open and modify
   operations. */
typedef struct pjmedia_codec_param {
    struct {
        unsigned clock_rate;
        unsigned channel_cnt;
        pj_uint32_t avg_bps;
        pj_uint32_t max_bps;
        unsigned max_rx_frame_size;
        pj_uint16_t frm_ptime;
        pj_uint8_t frm_ptime_denum;
        pj_uint16_t enc_ptime;
        pj_uint8_t enc_ptime_denum;
        pj_uint8_t pcm_bits_per_sample;
        /* Eight bits are enough for the 0..127 range of RTP payload types. */
        pj_uint8_t pt;
        pjmedia_format_id fmt_id;
    } info;
    struct {
        pj_uint8_t frm_per_pkt;
        /* One-bit fields hold only 0 or 1; assigning 2 stores 0, because only the low bit is kept. */
        unsigned vad : 1;
        unsigned cng : 1;
        unsigned penh : 1;
        unsigned plc : 1;
        unsigned reserved : 1;
        pjmedia_codec_fmtp enc_fmtp;
        pjmedia_codec_fmtp dec_fmtp;
        unsigned packet_loss;
        unsigned complexity;
        pj_bool_t cbr;
    } setting;
} pjmedia_codec_param;

/* Forward typedefs, so that the operation tables below can name codec and factory before their
   structs are defined. */
typedef struct pjmedia_codec pjmedia_codec;
typedef struct pjmedia_codec_factory pjmedia_codec_factory;

/* The inline wrappers below call init through decode without any NULL check, so those entries must
   be filled before a codec is used. */
typedef struct pjmedia_codec_op {
    pj_status_t (*init)(pjmedia_codec* codec, pj_pool_t* pool);
    pj_status_t (*open)(pjmedia_codec* codec, pjmedia_codec_param* param);
    pj_status_t (*close)(pjmedia_codec* codec);
    pj_status_t (*modify)(pjmedia_codec* codec, const pjmedia_codec_param* param);
    pj_status_t (*parse)(pjmedia_codec* codec, void* pkt, pj_size_t pkt_size,
                         const pj_timestamp* timestamp, unsigned* frame_cnt,
                         pjmedia_frame frames[]);
    pj_status_t (*encode)(pjmedia_codec* codec, const struct pjmedia_frame* input,
                          unsigned out_size, struct pjmedia_frame* output);
    pj_status_t (*decode)(pjmedia_codec* codec, const struct pjmedia_frame* input,
                          unsigned out_size, struct pjmedia_frame* output);
    pj_status_t (*recover)(pjmedia_codec* codec, unsigned out_size, struct pjmedia_frame* output);
} pjmedia_codec_op;

/* The list members come first so that a codec can be linked as a pj_list node; factory records
   which factory allocated it. */
struct pjmedia_codec {
    PJ_DECL_LIST_MEMBER(struct pjmedia_codec);
    void* codec_data;
    pjmedia_codec_factory* factory;
    pjmedia_codec_op* op;
};

/* Factory operations; destroy alone takes no factory argument. */
typedef struct pjmedia_codec_factory_op {
    pj_status_t (*test_alloc)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info);
    pj_status_t (*default_attr)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                                pjmedia_codec_param* attr);
    pj_status_t (*enum_info)(pjmedia_codec_factory* factory, unsigned* count,
                             pjmedia_codec_info codecs[]);
    pj_status_t (*alloc_codec)(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                               pjmedia_codec** p_codec);
    pj_status_t (*dealloc_codec)(pjmedia_codec_factory* factory, pjmedia_codec* codec);
    pj_status_t (*destroy)(void);
} pjmedia_codec_factory_op;

/* Leading list members let the manager chain the factories in registration order. */
struct pjmedia_codec_factory {
    PJ_DECL_LIST_MEMBER(struct pjmedia_codec_factory);
    void* factory_data;
    pjmedia_codec_factory_op* op;
};

/* Opaque here; the manager is reached only through the functions below. */
typedef struct pjmedia_codec_mgr pjmedia_codec_mgr;

/* Writes "<encoding name>/<clock rate>/<channels>"; NULL when it does not fit into len bytes. */
PJ_DECL(char*) pjmedia_codec_info_to_id(const pjmedia_codec_info* info, char* id, unsigned max_len);

/* The factory's codecs count toward the limit of PJMEDIA_CODEC_MGR_MAX_CODECS (32), which is
   shared by all factories. */
PJ_DECL(pj_status_t)
pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory);
PJ_DECL(pj_status_t)
pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory);
/* Case-insensitive prefix lookup over the codec identifiers; an empty id matches every codec. */
PJ_DECL(pj_status_t)
pjmedia_codec_mgr_find_codecs_by_id(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id,
                                    unsigned* count, const pjmedia_codec_info* p_info[],
                                    unsigned prio[]);
PJ_DECL(pj_status_t)
pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                    pjmedia_codec_param* param);
PJ_DECL(pj_status_t)
pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                              pjmedia_codec** p_codec);
PJ_DECL(pj_status_t) pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec);

/* codec->op and its init entry must be set; the call goes through unchecked. */
PJ_INLINE(pj_status_t) pjmedia_codec_init(pjmedia_codec* codec, pj_pool_t* pool) {
    return (*codec->op->init)(codec, pool);
}

PJ_INLINE(pj_status_t) pjmedia_codec_open(pjmedia_codec* codec, pjmedia_codec_param* param) {
    return (*codec->op->open)(codec, param);
}

PJ_INLINE(pj_status_t) pjmedia_codec_close(pjmedia_codec* codec) {
    return (*codec->op->close)(codec);
}

PJ_INLINE(pj_status_t)
pjmedia_codec_modify(pjmedia_codec* codec, const pjmedia_codec_param* param) {
    return (*codec->op->modify)(codec, param);
}

PJ_INLINE(pj_status_t)
pjmedia_codec_parse(pjmedia_codec* codec, void* pkt, pj_size_t pkt_size,
                    const pj_timestamp* timestamp, unsigned* frame_cnt, pjmedia_frame frames[]) {
    return (*codec->op->parse)(codec, pkt, pkt_size, timestamp, frame_cnt, frames);
}

PJ_INLINE(pj_status_t)
pjmedia_codec_encode(pjmedia_codec* codec, const struct pjmedia_frame* input, unsigned out_size,
                     struct pjmedia_frame* output) {
    return (*codec->op->encode)(codec, input, out_size, output);
}

PJ_INLINE(pj_status_t)
pjmedia_codec_decode(pjmedia_codec* codec, const struct pjmedia_frame* input, unsigned out_size,
                     struct pjmedia_frame* output) {
    return (*codec->op->decode)(codec, input, out_size, output);
}

/* A codec without a recover operation answers PJ_ENOTSUP and leaves the output alone. */
PJ_INLINE(pj_status_t)
pjmedia_codec_recover(pjmedia_codec* codec, unsigned out_size, struct pjmedia_frame* output) {
    /* Checks both the table and the entry, so a codec with no op table also gets PJ_ENOTSUP. */
    if (codec->op && codec->op->recover) return (*codec->op->recover)(codec, out_size, output);
    return PJ_ENOTSUP;
}

PJ_END_DECL

#endif
