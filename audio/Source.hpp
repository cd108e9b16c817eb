// A sound source: live from a successful construction until stop(). Sources are made by
// a failable factory that gives null and fills `why` with a one-line reason on failure,
// having released whatever it created; on success `why` is left untouched.
#pragma once

#include <string>

namespace tunelark {

class Source {
 public:
  virtual ~Source() = default;
  // What is being listened to, printed after "listening to ".
  virtual const std::string& said() const = 0;
  // The seconds between two deliveries as the platform granted them at the start (a
  // source that keeps a long fixed latency delivers in blocks this long); 0 when unknown.
  virtual double deliveryInterval() const = 0;
  // Ends the capture and releases every platform object the source made. Call it before
  // dropping the source; a second call does no harm.
  virtual void stop() = 0;
};

}  // namespace tunelark
