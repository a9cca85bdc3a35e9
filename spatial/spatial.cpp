// Placeholder until the spatial renderer lands: 3D modes cannot be configured yet.
#include "spatial/spatial.h"

int32_t hrir_load(double*) { return 0; }
int32_t spatial_setup() { return 0; }
void spatial_apply() {}
void spatial_release() {}
