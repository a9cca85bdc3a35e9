/* WAV file ports: a player that delivers the data chunk frame by frame and a writer that produces
   a 16-bit PCM file whose header sizes are completed when the port is destroyed. */
#ifndef PJMEDIA_WAV_PORT_H
#define PJMEDIA_WAV_PORT_H

#include <pjmedia/port.h>
#include <pj/pool.h>

PJ_BEGIN_DECL

enum pjmedia_file_player_option { PJMEDIA_FILE_NO_LOOP = 1, PJMEDIA_FILE_NO_LOCK = 2 };

enum pjmedia_file_writer_option {
    PJMEDIA_FILE_WRITE_PCM = 0,
    PJMEDIA_FILE_WRITE_ALAW = 1,
    PJMEDIA_FILE_WRITE_ULAW = 2
};

PJ_DECL(pj_status_t)
pjmedia_wav_player_port_create(pj_pool_t* pool, const char* filename, unsigned ptime,
                               unsigned flags, pj_ssize_t buff_size, pjmedia_port** p_port);

PJ_DECL(pj_status_t)
pjmedia_wav_writer_port_create(pj_pool_t* pool, const char* filename, unsigned clock_rate,
                               unsigned channel_count, unsigned samples_per_frame,
                               unsigned bits_per_sample, unsigned flags, pj_ssize_t buff_size,
                               pjmedia_port** p_port);

PJ_END_DECL

#endif
