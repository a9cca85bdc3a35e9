/* Umbrella header of the pjlib compatibility layer. */
#ifndef PJLIB_H
#define PJLIB_H

#include <pj/config.h>
#include <pj/types.h>
#include <pj/errno.h>
#include <pj/file_access.h>
#include <pj/file_io.h>
#include <pj/list.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/rand.h>
#include <pj/string.h>

#endif
