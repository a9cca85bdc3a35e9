/* A program built against the installed codec library, as a user would build one: it encodes a
 * second of a tone with KWA16V6 and decodes it again, and fails unless every frame comes back at
 * full size with sound in it. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <kwcodec/kwcodec.h>

enum { kMaxSamples = 4096, kMaxBytes = 512 };

int main(void) {
    kw_mode mode;
    kw_mode_info info;
    if (kw_mode_from_name("kwa16v6", &mode) != KW_OK || kw_mode_get_info(mode, &info) != KW_OK ||
        info.samples_per_frame > kMaxSamples || info.bytes_per_frame > kMaxBytes) {
        fprintf(stderr, "consumer: no KWA16V6 mode\n");
        return 1;
    }
    kw_encoder* encoder = NULL;
    kw_decoder* decoder = NULL;
    if (kw_encoder_create(mode, &encoder) != KW_OK ||
        kw_decoder_create(mode, NULL, &decoder) != KW_OK) {
        fprintf(stderr, "consumer: cannot create the codec objects\n");
        return 1;
    }
    static int16_t pcm[kMaxSamples];
    static uint8_t frame[kMaxBytes];
    double energy = 0;
    unsigned frames = 0;
    for (unsigned start = 0; start + info.samples_per_frame <= info.sample_rate;
         start += info.samples_per_frame, ++frames) {
        for (unsigned i = 0; i < info.samples_per_frame; ++i)
            pcm[i] =
                (int16_t)(8000.0 * sin(2.0 * 3.14159265 * 440.0 * (start + i) / info.sample_rate));
        const int bytes = kw_encode(encoder, pcm, info.samples_per_frame, frame, sizeof frame);
        const int samples =
            kw_decode(decoder, frame, (size_t)(bytes < 0 ? 0 : bytes), pcm, kMaxSamples);
        if (bytes != (int)info.bytes_per_frame || samples != (int)info.samples_per_frame) {
            fprintf(stderr, "consumer: frame %u gave %d bytes, %d samples\n", frames, bytes,
                    samples);
            return 1;
        }
        for (int i = 0; i < samples; ++i)
            energy += (double)pcm[i] * pcm[i];
    }
    kw_encoder_destroy(encoder);
    kw_decoder_destroy(decoder);
    if (energy <= 0) {
        fprintf(stderr, "consumer: the decoded audio is silent\n");
        return 1;
    }
    printf("consumer: %u frames of %s coded and decoded\n", frames, info.name);
    return 0;
}
