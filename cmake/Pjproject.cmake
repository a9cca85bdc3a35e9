# pjproject (pjlib, pjmedia, pjsip, pjsua-lib), the framework the plug-in and the programs run on,
# found through pkg-config (libpjproject) as the INTERFACE target `pjproject`. KW_PJPROJECT_PREFIX
# names an installation (its lib/pkgconfig is searched first); without it, the build that
# scripts/build-pjproject.sh keeps in its cache is used when there is one, else wherever
# pkg-config looks. pjproject installs static libraries by default; their own dependencies
# (-lrt, -lpthread, -lm and its third-party codecs) are listed only under Libs.private, so they
# are linked with pkg-config's static flags whenever the libraries found are static.
set(KW_PJPROJECT_VERSION 2.17)
set(KW_PJPROJECT_PREFIX "" CACHE PATH "An installed pjproject (its prefix); empty: the set-up's cache, then pkg-config's paths")

if(NOT KW_PJPROJECT_PREFIX)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(kw_cache_root "$ENV{XDG_CACHE_HOME}")
  else()
    set(kw_cache_root "$ENV{HOME}/.cache")
  endif()
  set(kw_cached_prefix "${kw_cache_root}/kwcodecs/pjproject-${KW_PJPROJECT_VERSION}-release/prefix")
  if(EXISTS "${kw_cached_prefix}/lib/pkgconfig/libpjproject.pc")
    get_filename_component(kw_cached_prefix "${kw_cached_prefix}" REALPATH)
    set(KW_PJPROJECT_PREFIX "${kw_cached_prefix}" CACHE PATH "" FORCE)
  endif()
endif()
if(KW_PJPROJECT_PREFIX)
  set(KW_PJPROJECT_PKGCONFIG_DIR "${KW_PJPROJECT_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "${KW_PJPROJECT_PKGCONFIG_DIR}:$ENV{PKG_CONFIG_PATH}")
endif()

pkg_check_modules(PJPROJECT libpjproject>=${KW_PJPROJECT_VERSION})
if(NOT PJPROJECT_FOUND)
  message(FATAL_ERROR "pjproject ${KW_PJPROJECT_VERSION} was not found. Run scripts/install-deps.sh, "
    "which builds it into a cache, or give your own installation with -DKW_PJPROJECT_PREFIX=<prefix>.")
endif()
# The .pc file's own folder, recorded in the installed CMake package.
if(NOT KW_PJPROJECT_PKGCONFIG_DIR)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=pcfiledir libpjproject
    OUTPUT_VARIABLE KW_PJPROJECT_PKGCONFIG_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The linker takes lib<name>.so before lib<name>.a from the same directory: a library counts as
# static when a directory of the package has its .a and none of them has its .so.
function(kw_pjproject_is_static result)
  set(static OFF)
  foreach(name IN LISTS PJPROJECT_LIBRARIES)
    set(has_archive OFF)
    set(has_shared OFF)
    foreach(dir IN LISTS PJPROJECT_LIBRARY_DIRS)
      if(EXISTS "${dir}/lib${name}.a")
        set(has_archive ON)
      endif()
      if(EXISTS "${dir}/lib${name}.so")
        set(has_shared ON)
      endif()
    endforeach()
    if(has_archive AND NOT has_shared)
      set(static ON)
    endif()
  endforeach()
  set(${result} ${static} PARENT_SCOPE)
endfunction()

kw_pjproject_is_static(KW_PJPROJECT_STATIC)
# pjproject's Libs name the C++ runtime (-lstdc++) for its C++ parts; everything here that links
# pjproject links as C++, whose driver adds the runtime itself, and the named shared one would
# defeat -static-libstdc++ in the programs (KW_STATIC_PROGRAMS).
list(REMOVE_ITEM PJPROJECT_LDFLAGS -lstdc++)
list(REMOVE_ITEM PJPROJECT_STATIC_LDFLAGS -lstdc++)
add_library(pjproject INTERFACE)
target_include_directories(pjproject INTERFACE ${PJPROJECT_INCLUDE_DIRS})
target_compile_options(pjproject INTERFACE ${PJPROJECT_CFLAGS_OTHER})
if(KW_PJPROJECT_STATIC)
  message(STATUS "pjproject ${PJPROJECT_VERSION}: static libraries in ${PJPROJECT_LIBRARY_DIRS}")
  target_link_libraries(pjproject INTERFACE ${PJPROJECT_STATIC_LDFLAGS})
else()
  message(STATUS "pjproject ${PJPROJECT_VERSION}: shared libraries in ${PJPROJECT_LIBRARY_DIRS}")
  target_link_libraries(pjproject INTERFACE ${PJPROJECT_LDFLAGS})
endif()
