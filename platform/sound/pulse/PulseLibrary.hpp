// The PulseAudio client library, loaded when the first main loop is made rather than when
// the process starts: a session on PipeWire then maps neither it nor what it brings along
// (X11, libsndfile and its codecs), and a system without it still runs on PipeWire.
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/sample.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <memory>
#include <string>

namespace tunelark::platform::pulse {

// Every function of the library this folder calls.
#define TL_PULSE_FUNCTIONS(F)          \
  F(pa_bytes_to_usec)                  \
  F(pa_context_connect)                \
  F(pa_context_disconnect)             \
  F(pa_context_errno)                  \
  F(pa_context_get_server_info)        \
  F(pa_context_get_sink_info_list)     \
  F(pa_context_get_source_info_list)   \
  F(pa_context_get_state)              \
  F(pa_context_new)                    \
  F(pa_context_set_state_callback)     \
  F(pa_context_set_subscribe_callback) \
  F(pa_context_subscribe)              \
  F(pa_context_unref)                  \
  F(pa_gettimeofday)                   \
  F(pa_operation_unref)                \
  F(pa_stream_connect_record)          \
  F(pa_stream_disconnect)              \
  F(pa_stream_drop)                    \
  F(pa_stream_get_buffer_attr)         \
  F(pa_stream_get_sample_spec)         \
  F(pa_stream_get_state)               \
  F(pa_stream_new)                     \
  F(pa_stream_peek)                    \
  F(pa_stream_set_read_callback)       \
  F(pa_stream_set_state_callback)      \
  F(pa_stream_unref)                   \
  F(pa_strerror)                       \
  F(pa_threaded_mainloop_free)         \
  F(pa_threaded_mainloop_get_api)      \
  F(pa_threaded_mainloop_lock)         \
  F(pa_threaded_mainloop_new)          \
  F(pa_threaded_mainloop_set_name)     \
  F(pa_threaded_mainloop_signal)       \
  F(pa_threaded_mainloop_start)        \
  F(pa_threaded_mainloop_stop)         \
  F(pa_threaded_mainloop_unlock)       \
  F(pa_threaded_mainloop_wait)         \
  F(pa_timeval_add)

// Each member is the library's function of that name.
struct PulseLibrary {
#define TL_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
  TL_PULSE_FUNCTIONS(TL_PULSE_MEMBER)
#undef TL_PULSE_MEMBER
};

// The library's file, as the dynamic loader finds it.
inline constexpr const char* kPulseLibraryFile = "libpulse.so.0";

// Any thread. Loads `file` and looks up every function; gives the table, or nullptr with
// the reason in `why` when the file cannot be loaded or lacks a function (then nothing
// stays loaded). A library loaded stays so for good, whatever becomes of its table.
std::unique_ptr<const PulseLibrary> loadPulseLibrary(const char* file, std::string& why);

// Any thread. The table of kPulseLibraryFile, loaded once a process on the first call;
// nullptr with the reason in `why` when that failed (and on every later call).
const PulseLibrary* pulseLibrary(std::string& why);

// The table loaded; only once pulseLibrary() gave it, as every object of this folder is
// made after a Mainloop, which asks for it first.
const PulseLibrary& pulse();

}  // namespace tunelark::platform::pulse
