// Live video of an ONVIF device: a thread that reads the RTSP stream (interleaved over TCP),
// decodes it with FFmpeg's libraries and draws each picture scaled into a native X11 window, or
// only counts the pictures when no display or window is usable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "soap.h"

namespace rudavado {
namespace onvif {

// "rtsp://user:password@host/..." with both URL-encoded; `uri` unchanged when it carries a login
// already or the login is empty.
std::string withLogin(const std::string& uri, const Credentials& login);

class RtspPlay {
public:
    RtspPlay(std::string uri, Credentials login, unsigned long window);
    ~RtspPlay();
    RtspPlay(const RtspPlay&) = delete;
    RtspPlay& operator=(const RtspPlay&) = delete;

    // Opens the stream on the thread and returns once it is open (true) or failed (false).
    bool start();
    // Ends the thread and waits for it; safe to call more than once.
    void stop();

    long long frames() const { return frames_.load(); }
    bool draws() const { return draws_.load(); }

private:
    void run();

    const std::string uri_;
    const Credentials login_;
    const unsigned long window_;
    std::atomic<long long> frames_{0};
    std::atomic<bool> draws_{false};
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    int opened_ = 0;  // 0 not yet, 1 open, -1 failed
    std::mutex join_mu_;
    std::thread thread_;
};

}  // namespace onvif
}  // namespace rudavado
