// Generic port operations: dispatch to the port's own get_frame, put_frame and on_destroy.
#include <pjmedia/port.h>

#include <pj/errno.h>

// A port without a get_frame callback marks the frame as carrying nothing, so the caller does not
// play whatever was left in its buffer, and answers PJ_EINVALIDOP.
PJ_DEF(pj_status_t) pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame) {
    if (port == nullptr || frame == nullptr) return PJ_EINVAL;
    if (port->get_frame == nullptr) {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        return PJ_EINVALIDOP;
    }
    return port->get_frame(port, frame);
}

PJ_DEF(pj_status_t) pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame) {
    if (port == nullptr || frame == nullptr) return PJ_EINVAL;
    // Unlike get_frame, a refused put_frame leaves the frame untouched.
    if (port->put_frame == nullptr) return PJ_EINVALIDOP;
    return port->put_frame(port, frame);
}

PJ_DEF(pj_status_t) pjmedia_port_destroy(pjmedia_port* port) {
    if (port == nullptr) return PJ_EINVAL;
    // A port with no on_destroy callback needs no cleanup of its own, so destroying it succeeds at
    // once.
    if (port->on_destroy == nullptr) return PJ_SUCCESS;
    return port->on_destroy(port);
}
