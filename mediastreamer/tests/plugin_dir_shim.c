/* Preloaded into Debian's mediastream, whose plug-in directory is fixed when mediastreamer2 is
 * built: every factory it makes also loads the plug-ins of KW_MS_PLUGIN_DIR, so that the tool
 * takes the plug-in from the build tree without installing it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include <mediastreamer2/msfactory.h>

MSFactory* ms_factory_new_with_voip(void) {
    MSFactory* (*real)(void) = (MSFactory * (*)(void)) dlsym(RTLD_NEXT, "ms_factory_new_with_voip");
    MSFactory* factory = real != NULL ? real() : NULL;
    const char* dir = getenv("KW_MS_PLUGIN_DIR");
    if (factory != NULL && dir != NULL) ms_factory_load_plugins(factory, dir);
    return factory;
}
