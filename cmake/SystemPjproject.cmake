# An installed pjproject, found through pkg-config (libpjproject), as the INTERFACE target
# `pjproject`. pjproject installs static libraries by default; their own dependencies (-luuid,
# -lrt, -lpthread, -lm and its third-party libraries) are listed only under Libs.private, so
# they are linked with pkg-config's static flags whenever the libraries found are static.
pkg_check_modules(PJPROJECT REQUIRED libpjproject)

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
add_library(pjproject INTERFACE)
target_include_directories(pjproject INTERFACE ${PJPROJECT_INCLUDE_DIRS})
target_compile_options(pjproject INTERFACE ${PJPROJECT_CFLAGS_OTHER})
if(KW_PJPROJECT_STATIC)
  message(STATUS "pjproject: static libraries, linked with pkg-config --static flags")
  target_link_libraries(pjproject INTERFACE ${PJPROJECT_STATIC_LDFLAGS})
else()
  message(STATUS "pjproject: shared libraries")
  target_link_libraries(pjproject INTERFACE ${PJPROJECT_LDFLAGS})
endif()
