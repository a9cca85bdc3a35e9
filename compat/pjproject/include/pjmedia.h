/* Umbrella header of the pjmedia compatibility layer. */
#ifndef PJMEDIA_H
#define PJMEDIA_H

#include <pjmedia/types.h>
#include <pjmedia/config.h>
#include <pjmedia/errno.h>
#include <pjmedia/format.h>
#include <pjmedia/frame.h>
#include <pjmedia/codec.h>
#include <pjmedia/endpoint.h>
#include <pjmedia/port.h>
#include <pjmedia/wav_port.h>
#include <pjmedia/alaw_ulaw.h>
#include <pjmedia/g711.h>
#include <pjmedia/plc.h>
#include <pjmedia/silencedet.h>

#endif
