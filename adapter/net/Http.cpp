/*
 * Runs one blocking libcurl transfer per call and collects the body in memory. fetch() uses a
 * handle of its own; while curl_easy_perform() runs, libcurl calls onData() and onProgress(),
 * which share the Transfer on fetch()'s stack and can end the transfer early.
 */
#include "adapter/net/Http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tunelark::adapter::net {

namespace {

struct Transfer {
  std::string body;
  std::size_t limit;
  const std::atomic<bool>* cancel;
  bool tooLong = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* transfer = static_cast<Transfer*>(userdata);
  const std::size_t bytes = size * count;
  // A body of exactly `limit` bytes passes: with limit 10 and 8 bytes held, a chunk of 2 fits and
  // one of 3 aborts. libcurl reports the abort as a plain write error, so tooLong keeps the real
  // cause.
  if (transfer->body.size() + bytes > transfer->limit) {
    transfer->tooLong = true;
    return 0;  // aborts the transfer
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->cancel->load() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

Fetched fetch(const std::string& url, std::size_t limit, std::chrono::milliseconds timeout,
              const std::atomic<bool>& cancel) {
  static std::once_flag initialised;
  // Global set-up has to be done before the first handle is made; call_once lets threads that
  // arrive together wait for it.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Fetched result;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    result.error = "cannot start a transfer";
    return result;
  }
  Transfer transfer{{}, limit, &cancel};
  char message[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  // Refuses early when the server announces the size; onData() covers bodies whose length is not
  // known beforehand.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default, and without them `cancel` would not be looked at during the
  // transfer.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(e);
  if (code == CURLE_OK) {
    result.ok = true;
    result.body = std::move(transfer.body);
  } else if (transfer.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
    result.error = "larger than the limit";
  } else {
    // The buffer can stay empty on a failure; the general text for the code then stands in.
    result.error = message[0] != '\0' ? message : curl_easy_strerror(code);
  }
  return result;
}

}  // namespace tunelark::adapter::net
