/* The public interface called with any int where a kw_mode is expected, as a C caller may: in C
 * an enum parameter takes every int, which C++ code cannot express without undefined behaviour.
 * Built as C (c_caller.c) for the api_fuzz target. */
#ifndef KW_FUZZ_C_CALLER_H
#define KW_FUZZ_C_CALLER_H

#include "kwcodec/kwcodec.h"

#ifdef __cplusplus
extern "C" {
#endif

int c_encoder_create(int mode, kw_encoder** encoder);
int c_decoder_create(int mode, const char* hrir_path, kw_decoder** decoder);
int c_decoder_create_with_hrir(int mode, const int16_t* response, size_t length,
                               kw_decoder** decoder);
int c_mode_get_info(int mode, kw_mode_info* info);
unsigned c_mode_sample_rate(int mode);
size_t c_mode_samples_per_frame(int mode);
size_t c_mode_bytes_per_frame(int mode);
unsigned c_mode_bit_rate(int mode);
/* The mode a lookup wrote, as an int. */
int c_mode_from_name(const char* name, int* mode);
int c_mode_from_payload_type(unsigned payload_type, int* mode);

#ifdef __cplusplus
}
#endif

#endif
