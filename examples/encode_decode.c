/* Codes raw 16-bit mono PCM at 16 kHz from standard input with KWA16V6 and writes the decoded
 * audio to standard output: the whole encode-and-decode loop of the codec library. */
#include <stdio.h>

#include <kwcodec/kwcodec.h>

int main(void) {
    kw_encoder* encoder = NULL;
    kw_decoder* decoder = NULL;
    int status = kw_encoder_create(KW_MODE_KWA16V6, &encoder);
    if (status == KW_OK) status = kw_decoder_create(KW_MODE_KWA16V6, NULL, &decoder);
    if (status != KW_OK) {
        fprintf(stderr, "kwcodec: %s\n", kw_strerror(status));
        return 1;
    }
    const size_t samples = kw_mode_samples_per_frame(KW_MODE_KWA16V6); /* 512 */
    int16_t pcm[KW_MAX_FRAME_SAMPLES], decoded[KW_MAX_FRAME_SAMPLES];
    uint8_t frame[KW_MAX_FRAME_BYTES];
    while (fread(pcm, sizeof pcm[0], samples, stdin) == samples) {
        int bytes = kw_encode(encoder, pcm, samples, frame, sizeof frame);
        if (bytes < 0) break;
        /* Every frame goes to the decoder as the encoder returned it: 0 bytes is a silent frame
         * the encoder did not send, which decodes to silence. A frame lost on the way would go
         * to kw_conceal instead. */
        int got = kw_decode(decoder, frame, (size_t)bytes, decoded, KW_MAX_FRAME_SAMPLES);
        if (got < 0) break;
        fwrite(decoded, sizeof decoded[0], (size_t)got, stdout);
    }
    kw_encoder_destroy(encoder);
    kw_decoder_destroy(decoder);
    return 0;
}
