// pjlib and a pjmedia endpoint as a streaming application sets them up: an event manager (streams
// report through it), an endpoint with no worker thread (the test polls its sockets itself), and
// the codecs an application registers, pjmedia's own and the qelm factory.
#pragma once

#include <pjlib.h>
#include <pjmedia.h>

class MediaEndpoint {
  public:
    // log_level is pjlib's; a failing step fails the current test.
    explicit MediaEndpoint(int log_level = 1);
    ~MediaEndpoint();
    MediaEndpoint(const MediaEndpoint&) = delete;
    MediaEndpoint& operator=(const MediaEndpoint&) = delete;

    pjmedia_endpt* endpt() const { return endpt_; }
    // Receives packets on the endpoint's sockets for about ms milliseconds.
    void poll_for(unsigned ms) const;

  private:
    pj_caching_pool cp_{};
    pj_pool_t* events_pool_ = nullptr;
    pjmedia_endpt* endpt_ = nullptr;
};
