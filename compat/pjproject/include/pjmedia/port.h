/* Media ports: sources and sinks of frames, such as the WAV file player and writer. */
#ifndef PJMEDIA_PORT_H
#define PJMEDIA_PORT_H

#include <pjmedia/frame.h>
#include <pjmedia/types.h>

PJ_BEGIN_DECL

typedef struct pjmedia_port_info {
    pj_str_t name;
    pj_uint32_t signature;
} pjmedia_port_info;

typedef struct pjmedia_port pjmedia_port;

/* A port is a table of callbacks plus a small per-port store. port_data gives each implementation
   one pointer and one long for its own state, reachable from every callback. */
struct pjmedia_port {
    pjmedia_port_info info;
    struct port_data {
        void* pdata;
        long ldata;
    } port_data;
    /* Each callback takes the port itself as this_port; that is how an implementation gets back to
       its port_data. */
    pj_status_t (*put_frame)(pjmedia_port* this_port, pjmedia_frame* frame);
    pj_status_t (*get_frame)(pjmedia_port* this_port, pjmedia_frame* frame);
    pj_status_t (*on_destroy)(pjmedia_port* this_port);
};

PJ_DECL(pj_status_t) pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame);
PJ_DECL(pj_status_t) pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame);
PJ_DECL(pj_status_t) pjmedia_port_destroy(pjmedia_port* port);

PJ_END_DECL

#endif
