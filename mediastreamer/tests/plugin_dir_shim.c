/* Preloaded into Debian's mediastream and Linphone, whose plug-in directory is fixed when
 * mediastreamer2 is built: every factory they make also loads the plug-ins of KW_MS_PLUGIN_DIR,
 * so that they take the plug-in from the build tree without installing it. mediastream makes its
 * factory with ms_factory_new_with_voip, liblinphone with ms_factory_new_with_voip_and_directories
 * (which the first may call in turn: only the outermost call loads the plug-ins). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

#include <mediastreamer2/msfactory.h>

static _Thread_local int depth;

static MSFactory* with_build_tree_plugins(MSFactory* factory) {
    const char* dir = getenv("KW_MS_PLUGIN_DIR");
    if (depth == 0 && factory != NULL && dir != NULL) ms_factory_load_plugins(factory, dir);
    return factory;
}

MSFactory* ms_factory_new_with_voip(void) {
    MSFactory* (*real)(void) = (MSFactory * (*)(void)) dlsym(RTLD_NEXT, "ms_factory_new_with_voip");
    ++depth;
    MSFactory* factory = real != NULL ? real() : NULL;
    --depth;
    return with_build_tree_plugins(factory);
}

MSFactory* ms_factory_new_with_voip_and_directories(const char* plugins_dir,
                                                    const char* images_dir) {
    MSFactory* (*real)(const char*, const char*) = (MSFactory * (*)(const char*, const char*))
        dlsym(RTLD_NEXT, "ms_factory_new_with_voip_and_directories");
    ++depth;
    MSFactory* factory = real != NULL ? real(plugins_dir, images_dir) : NULL;
    --depth;
    return with_build_tree_plugins(factory);
}
