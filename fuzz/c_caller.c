/* The public interface called with any int where a kw_mode is expected, as a C caller may (see
 * c_caller.h). Each wrapper only converts the int and passes it on. */
#include "c_caller.h"

int c_encoder_create(int mode, kw_encoder** encoder) {
    return kw_encoder_create((kw_mode)mode, encoder);
}

int c_decoder_create(int mode, const char* hrir_path, kw_decoder** decoder) {
    return kw_decoder_create((kw_mode)mode, hrir_path, decoder);
}

int c_decoder_create_with_hrir(int mode, const int16_t* response, size_t length,
                               kw_decoder** decoder) {
    return kw_decoder_create_with_hrir((kw_mode)mode, response, length, decoder);
}

int c_mode_get_info(int mode, kw_mode_info* info) {
    return kw_mode_get_info((kw_mode)mode, info);
}

unsigned c_mode_sample_rate(int mode) {
    return kw_mode_sample_rate((kw_mode)mode);
}

size_t c_mode_samples_per_frame(int mode) {
    return kw_mode_samples_per_frame((kw_mode)mode);
}

size_t c_mode_bytes_per_frame(int mode) {
    return kw_mode_bytes_per_frame((kw_mode)mode);
}

unsigned c_mode_bit_rate(int mode) {
    return kw_mode_bit_rate((kw_mode)mode);
}

int c_mode_from_name(const char* name, int* mode) {
    kw_mode found = KW_MODE_KWEV6;
    const int status = kw_mode_from_name(name, mode != NULL ? &found : NULL);
    if (mode != NULL) *mode = (int)found;
    return status;
}

int c_mode_from_payload_type(unsigned payload_type, int* mode) {
    kw_mode found = KW_MODE_KWEV6;
    const int status = kw_mode_from_payload_type(payload_type, mode != NULL ? &found : NULL);
    if (mode != NULL) *mode = (int)found;
    return status;
}
