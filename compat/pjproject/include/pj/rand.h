/* Pseudo-random numbers from the C library generator (never seeded by the library). */
#ifndef PJ_RAND_H
#define PJ_RAND_H

#include <pj/types.h>

PJ_BEGIN_DECL

PJ_DECL(void) pj_srand(unsigned int seed);
PJ_DECL(int) pj_rand(void);

PJ_END_DECL

#endif
